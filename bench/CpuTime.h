// Processor time of this process and of its threads, for the benchmarks' figures.
#pragma once

#include <dirent.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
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

// Processor time of each thread of a process so far, by thread id (empty when it is gone).
inline std::map<pid_t, std::chrono::nanoseconds> ThreadCpuTimesOf(pid_t pid) {
    std::map<pid_t, std::chrono::nanoseconds> times;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task/";
    const std::unique_ptr<DIR, int (*)(DIR*)> tasks(opendir(dir.c_str()), closedir);
    if (!tasks) {
        return times;
    }
    while (const dirent* entry = readdir(tasks.get())) {
        const pid_t tid = std::atoi(entry->d_name);
        // The first field of schedstat is the time the thread has run, in nanoseconds.
        std::ifstream schedstat(dir + entry->d_name + "/schedstat");
        long long ran = 0;
        if (tid > 0 && schedstat >> ran) {
            times[tid] = std::chrono::nanoseconds(ran);
        }
    }
    return times;
}

// The name of a thread of a process (its comm), empty when it is gone.
inline std::string ThreadName(pid_t pid, pid_t tid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Processor time (user and system) so far of a process, or of one of its threads, from its
// stat file under /proc (zero when it is gone). The fields after the command name, which is in
// parentheses and may hold blanks, start with the state, the 3rd; utime and stime are the 14th
// and 15th, in clock ticks.
inline std::chrono::microseconds CpuTimeOf(const std::string& statPath) {
    std::ifstream stat(statPath);
    const std::string text((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size()) {
        return std::chrono::microseconds(0);
    }
    std::istringstream fields(text.substr(close + 2));
    std::string skip;
    for (int i = 3; i < 14 && fields >> skip; ++i) {
    }
    long long utime = 0, stime = 0;
    fields >> utime >> stime;
    return std::chrono::microseconds((utime + stime) * 1000000 / sysconf(_SC_CLK_TCK));
}

// The same for another process as a whole, all its threads.
inline std::chrono::microseconds CpuTimeOf(pid_t pid) {
    return CpuTimeOf("/proc/" + std::to_string(pid) + "/stat");
}

}  // namespace velkaro::bench
