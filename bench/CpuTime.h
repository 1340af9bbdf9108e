// Processor time of this process and of its threads, for the benchmarks' figures.
#pragma once

#include <dirent.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace velkaro::bench {

// Processor time (user and system) of the whole process so far.
inline std::chrono::microseconds ProcessCpuTime() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto micros = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return micros(usage.ru_utime) + micros(usage.ru_stime);
}

// Processor time of another process's main thread so far (its first thread; zero when gone).
inline std::chrono::nanoseconds MainThreadCpuTime(pid_t pid) {
    // The first field of schedstat is the time the thread has run, in nanoseconds.
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
    long long ran = 0;
    schedstat >> ran;
    return std::chrono::nanoseconds(ran);
}

// Processor time of each thread of the process so far, by thread id.
inline std::map<pid_t, std::chrono::nanoseconds> ThreadCpuTimes() {
    std::map<pid_t, std::chrono::nanoseconds> times;
    const std::unique_ptr<DIR, int (*)(DIR*)> tasks(opendir("/proc/self/task"), closedir);
    if (!tasks) {
        return times;
    }
    while (const dirent* entry = readdir(tasks.get())) {
        const pid_t tid = std::atoi(entry->d_name);
        // The first field of schedstat is the time the thread has run, in nanoseconds.
        std::ifstream schedstat("/proc/self/task/" + std::string(entry->d_name) + "/schedstat");
        long long ran = 0;
        if (tid > 0 && schedstat >> ran) {
            times[tid] = std::chrono::nanoseconds(ran);
        }
    }
    return times;
}

}  // namespace velkaro::bench
