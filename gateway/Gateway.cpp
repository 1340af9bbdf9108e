/*
 * Runs a Modbus TCP server as a poll loop on one thread, while a session's start and stop come
 * from outside it. A request goes from Receive through Serve to Answer, which gives a PDU at once
 * or lets PassOn queue it for the line and record a Job. A port thread ends such a request by
 * posting to the Mailbox; the loop wakes, and TakeMail, EndJob and Reply bring the answer to the
 * client. PortsStarted and PortsStopping swap the session in attached_ under attachLock_, and its
 * generation number tells which jobs belong to a session that has gone.
 */
#include "gateway/Gateway.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "gateway/MbapRequests.h"

namespace velkaro {

namespace {

using Clock = std::chrono::steady_clock;

// A client that does not read its answers is let go once this much waits for it.
constexpr std::size_t kMostUnsent = 64 * 1024;
// A request passed through that no port thread has ended by then (the session stopped under
// it) is answered as unanswered: its response time a few times over, and the wait for its turn.
constexpr std::chrono::seconds kTurnAllowance{10};

struct Listener {
    int fd = -1;
    std::string error;  // why there is none
};

// Takes a numeric address only, tried as IPv4 first and then as IPv6; a host name ends in the
// error.
Listener OpenListener(const std::string& address, uint16_t port) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof(sockaddr_in);
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
    } else {
        return {-1, "is no IPv4 or IPv6 address"};
    }
    // Non-blocking, because Accept calls accept4 until it fails: on a blocking socket the loop
    // would hang there.
    const int fd = socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return {-1, std::strerror(errno)};
    }
    const int on = 1;
    // Lets the port be bound again while closed connections of an earlier listener still linger in
    // TIME_WAIT, as after Stop followed by Listen.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || listen(fd, 16) != 0) {
        // Taken before close, which may overwrite errno.
        std::string error = std::strerror(errno);
        close(fd);
        return {-1, error};
    }
    return {fd, ""};
}

}  // namespace

// Holds references to the session's objects, not copies, so it has to leave attached_ before they
// go. Filled completely before it is published there.
struct Gateway::Attached {
    const PointDatabase& database;
    OnDemandQueues& queues;
    std::mutex& PointValueLock;
    std::function<double()> now;
    GatewaySettings settings;
    CachedReads reads;
    // Keyed by the unit id that clients send; the entry names the port and the slave behind it.
    std::map<uint8_t, GatewayUnit> units;
    std::map<int32_t, uint16_t> lineSettings;  // of each port: those of its first point
    // PortsStarted gives numbers from 1 up, so 0 in Mailbox::detached matches no session.
    uint64_t generation = 0;
};

// Shared by the loop and by the callbacks of queued requests, so a port thread can still post
// after the loop has gone. The eventfd makes a post visible to poll.
struct Gateway::Mailbox {
    Mailbox() : fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~Mailbox() {
        if (fd >= 0) {
            close(fd);
        }
    }
    Mailbox(const Mailbox&) = delete;
    Mailbox& operator=(const Mailbox&) = delete;

    void Wake() const {
        const uint64_t one = 1;
        // The result can be ignored: when the counter is too full to add to, the descriptor is
        // already readable and the loop wakes anyway.
        [[maybe_unused]] const ssize_t n = write(fd, &one, sizeof one);
    }
    // From a port thread: the request with the id has ended with the answer (empty: none).
    void Post(uint64_t id, std::vector<uint8_t> answer) {
        {
            // Released before Wake, so the woken thread does not run straight into a held lock.
            const std::lock_guard lock(mutex);
            ended.emplace_back(id, std::move(answer));
        }
        Wake();
    }

    const int fd;
    std::mutex mutex;
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> ended;
    std::atomic<bool> stop{false};
    // Generations grow, so one number covers the earlier ones too, even if the loop missed a store
    // in between.
    std::atomic<uint64_t> detached{0};  // the last generation told to let its requests go
};

// Connections and jobs need no lock, since only the gateway's thread touches them while it runs.
// They refer to each other by id, not by pointer, so either may end first.
class Gateway::Loop {
  public:
    Loop(int listener, GatewaySettings settings, std::mutex& attachLock,
         std::shared_ptr<Attached>& attached, std::shared_ptr<Mailbox> mailbox)
        : listener_(listener),
          settings_(std::move(settings)),
          attachLock_(attachLock),
          attached_(attached),
          mailbox_(std::move(mailbox)) {}
    // Owns the listener and the client sockets. The thread must have been joined before, as Stop
    // does.
    ~Loop() {
        for (auto& [id, connection] : connections_) {
            close(connection.fd);
        }
        close(listener_);
    }
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    void Run();

  private:
    struct Connection {
        int fd;
        MbapRequestReader reader;
        // Bytes of answer frames that the socket has not taken yet, in sending order.
        std::vector<uint8_t> unsent;
    };
    // What is needed to answer a request passed to the line after the request itself has gone:
    // whom to answer, under which transaction id, and when to give up.
    struct Job {
        uint64_t connection;
        uint16_t transactionId;
        uint8_t unit;
        uint8_t function;
        int32_t port;
        uint64_t generation;
        Clock::time_point deadline;
    };

    void Accept();
    // False when the connection is to be closed.
    bool Receive(uint64_t id);
    bool Flush(Connection& connection);
    void Serve(uint64_t id, const ClientRequest& request);
    // The answer PDU given at once, or nothing when the request was passed to the line.
    std::optional<std::vector<uint8_t>> Answer(uint64_t id, const ClientRequest& request);
    // Nothing means that a job now waits for the line; a PDU is the exception to send at once.
    std::optional<std::vector<uint8_t>> PassOn(uint64_t id, const ClientRequest& request,
                                               const Attached& attached, const GatewayUnit& unit);
    void Reply(uint64_t connection, uint16_t transactionId, uint8_t unit,
               std::span<const uint8_t> pdu);
    void EndJob(uint64_t job, std::span<const uint8_t> answer);
    void TakeMail();
    void ExpireJobs();
    int PollTimeout() const;

    const int listener_;
    const GatewaySettings settings_;
    std::mutex& attachLock_;
    std::shared_ptr<Attached>& attached_;
    std::shared_ptr<Mailbox> mailbox_;
    std::map<uint64_t, Connection> connections_;
    std::map<uint64_t, Job> jobs_;
    // Raised in PassOn when a job is recorded and lowered in EndJob when it is erased, so it
    // matches the port's entries in jobs_.
    std::map<int32_t, int32_t> waiting_;  // requests passed on, of each port
    // Ids are not reused, unlike descriptors: a late answer for a closed client cannot reach a
    // newer one that got the same fd.
    uint64_t nextConnection_ = 1;
    uint64_t nextJob_ = 1;
};

void Gateway::Loop::Run() {
    std::vector<pollfd> fds;
    std::vector<uint64_t> ids;
    while (!mailbox_->stop.load()) {
        // Slot 0 is the mailbox and slot 1 the listener; clients start at 2. ids runs parallel,
        // with two zeros as filler.
        fds.assign({{mailbox_->fd, POLLIN, 0}, {listener_, POLLIN, 0}});
        ids.assign(2, 0);
        for (const auto& [id, connection] : connections_) {
            // POLLOUT is asked for only while something is unsent. An idle socket is nearly always
            // writable, and poll would return without waiting.
            const short events = connection.unsent.empty() ? POLLIN : POLLIN | POLLOUT;
            fds.push_back({connection.fd, events, 0});
            ids.push_back(id);
        }
        // After EINTR the revents are still 0 from the fresh list, so the round falls through to
        // ExpireJobs.
        if (poll(fds.data(), fds.size(), PollTimeout()) < 0 && errno != EINTR) {
            break;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            uint64_t count = 0;
            // Reading resets the counter before the mail is taken. A post that comes in between is
            // either taken now or wakes the next round, so none is left lying; in the other order
            // one could be.
            [[maybe_unused]] const ssize_t n = read(mailbox_->fd, &count, sizeof count);
            TakeMail();
        }
        if ((fds[1].revents & POLLIN) != 0) {
            Accept();
        }
        // Clients accepted above are not in fds until the next round, and those closed by TakeMail
        // are no longer in connections_.
        for (std::size_t i = 2; i < fds.size(); ++i) {
            const short revents = fds[i].revents;
            if (revents == 0 || !connections_.contains(ids[i])) {
                continue;
            }
            // Serving a request may end the connection itself (a client that reads nothing):
            // it is looked up again after each step.
            bool keep = (revents & (POLLERR | POLLNVAL)) == 0;
            // A hang-up also goes through Receive, so that bytes sent before it are still read;
            // recv then returns 0 and the connection is closed.
            keep = keep && ((revents & (POLLIN | POLLHUP)) == 0 || Receive(ids[i]));
            const auto it = connections_.find(ids[i]);
            if (it == connections_.end()) {
                continue;
            }
            keep = keep && ((revents & POLLOUT) == 0 || Flush(it->second));
            if (!keep) {
                close(it->second.fd);
                connections_.erase(it);
            }
        }
        ExpireJobs();
    }
}

// Waits until the nearest deadline, but at most a second.
int Gateway::Loop::PollTimeout() const {
    Clock::time_point next = Clock::now() + std::chrono::seconds(1);
    for (const auto& [id, job] : jobs_) {
        next = std::min(next, job.deadline);
    }
    // Rounded up: with 0.4 ms left, rounding down would give 0 and the loop would spin until the
    // deadline.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
    // A deadline already past gives 0. A negative timeout would make poll wait without end.
    return static_cast<int>(std::max<int64_t>(wait.count(), 0));
}

void Gateway::Loop::Accept() {
    for (;;) {
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            return;
        }
        if (connections_.size() >= static_cast<std::size_t>(settings_.MaxConnections)) {
            close(fd);  // one too many: the client sees its connection closed at once
            continue;
        }
        // Each answer is one frame and the client waits for it: it goes out at once, not when
        // the client acknowledges the one before.
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        connections_.emplace(nextConnection_++, Connection{fd, {}, {}});
    }
}

bool Gateway::Loop::Receive(uint64_t id) {
    Connection& connection = connections_.at(id);
    std::array<uint8_t, 4096> buffer{};
    // One read a round is enough: poll reports the socket again while bytes remain, and other
    // clients get their turn.
    const ssize_t n = recv(connection.fd, buffer.data(), buffer.size(), 0);
    if (n == 0) {
        return false;
    }
    if (n < 0) {
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
    // Collected first and served afterwards: Serve may erase the connection, and with it the
    // reader that Take is still running in.
    std::vector<ClientRequest> requests;
    const bool sound = connection.reader.Take(
        {buffer.data(), static_cast<std::size_t>(n)},
        [&](ClientRequest request) { requests.push_back(std::move(request)); });
    // Requests handed over before the stream turned unsound are served too; the connection is
    // closed after them.
    for (const ClientRequest& request : requests) {
        Serve(id, request);
    }
    // The reference from above may dangle by now, hence the new lookup.
    const auto it = connections_.find(id);
    return sound && it != connections_.end() && it->second.unsent.size() <= kMostUnsent;
}

// Sends until nothing is left or the socket is full. A full socket still counts as success: the
// rest stays in unsent and goes out on POLLOUT.
bool Gateway::Loop::Flush(Connection& connection) {
    while (!connection.unsent.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE could end
        // the process.
        const ssize_t n =
            send(connection.fd, connection.unsent.data(), connection.unsent.size(), MSG_NOSIGNAL);
        if (n < 0) {
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        }
        connection.unsent.erase(connection.unsent.begin(), connection.unsent.begin() + n);
    }
    return true;
}

// May erase the connection, so callers must not keep a reference or iterator to it across this
// call.
void Gateway::Loop::Reply(uint64_t connection, uint16_t transactionId, uint8_t unit,
                          std::span<const uint8_t> pdu) {
    const auto it = connections_.find(connection);
    if (it == connections_.end()) {
        return;  // the client has gone meanwhile
    }
    const std::vector<uint8_t> frame = MbapAnswer(transactionId, unit, pdu);
    // Appended behind what still waits, so that frames do not mix.
    it->second.unsent.insert(it->second.unsent.end(), frame.begin(), frame.end());
    if (!Flush(it->second) || it->second.unsent.size() > kMostUnsent) {
        close(it->second.fd);
        connections_.erase(it);
    }
}

void Gateway::Loop::Serve(uint64_t id, const ClientRequest& request) {
    if (const std::optional<std::vector<uint8_t>> answer = Answer(id, request)) {
        Reply(id, request.TransactionId, request.UnitId, *answer);
    }
}

std::optional<std::vector<uint8_t>> Gateway::Loop::Answer(uint64_t id,
                                                          const ClientRequest& request) {
    const uint8_t function = request.Pdu.front();
    if ((function & 0x80) != 0 || function == 0) {
        return ExceptionPdu(function & 0x7F, kIllegalFunction);  // no request has such a code
    }
    // Held to the end, through PassOn as well: PortsStopping then cannot return while the
    // session's references are in use here.
    const std::lock_guard lock(attachLock_);
    const Attached* attached = attached_.get();
    const auto unit = attached != nullptr ? attached->units.find(request.UnitId)
                                          : std::map<uint8_t, GatewayUnit>::const_iterator{};
    // Covers no session, a unit not in the table, and a port without line settings, which PassOn
    // could not look up.
    if (attached == nullptr || unit == attached->units.end() ||
        !attached->lineSettings.contains(unit->second.Port)) {
        return ExceptionPdu(function, kPathUnavailable);
    }
    if (function >= 0x01 && function <= 0x04) {
        // Must come before the cached read, which takes bytes 0 to 4 of the PDU without looking at
        // its size.
        if (!IsSoundRead(request.Pdu)) {
            return ExceptionPdu(function, kIllegalDataValue);
        }
        // A MaxAge of 0 sends every read to the line.
        if (settings_.MaxAge.count() > 0) {
            constexpr double kMsPerDay = 86400000.0;
            // OLE dates count in days, so a MaxAge of 864 ms moves the limit back by 0.00001.
            const double oldest = attached->now() - attached->settings.MaxAge.count() / kMsPerDay;
            if (auto cached =
                    attached->reads.Answer(unit->second.Port, unit->second.Slave, request.Pdu,
                                           oldest, attached->PointValueLock)) {
                return cached;
            }
        }
    }
    return PassOn(id, request, *attached, unit->second);
}

std::optional<std::vector<uint8_t>> Gateway::Loop::PassOn(uint64_t id, const ClientRequest& request,
                                                          const Attached& attached,
                                                          const GatewayUnit& unit) {
    const uint8_t function = request.Pdu.front();
    int32_t& waiting = waiting_[unit.Port];
    // With a QueueLimit of 4, a fifth request for the port is refused while four wait.
    if (waiting >= settings_.QueueLimit) {
        return ExceptionPdu(function, kServerBusy);
    }
    const uint64_t job = nextJob_++;
    // TimeEstimate below is a fifth of ResponseTime but at least 1: a count of 1000 gives 200, a
    // count of 3 gives 1 instead of 0.
    auto raw = std::make_unique<PollRequest>();
    raw->ModbusID = unit.Slave;
    raw->LineSettings = attached.lineSettings.at(unit.Port);
    raw->RawPdu = request.Pdu;
    // The response timer runs five times the estimate.
    raw->TimeEstimate =
        std::max<int32_t>(1, static_cast<int32_t>(attached.settings.ResponseTime.count() / 5));
    // Runs elsewhere than on this thread, so it captures the mailbox and the job's number, not the
    // loop, which may be gone by then.
    raw->RawDone = [mailbox = mailbox_, job](const PollRequest& done) {
        mailbox->Post(job, done.RawAnswer);
    };
    // A refusal leaves nothing to undo, as the count and the job follow only after success.
    if (!attached.queues.QueueRaw(unit.Port, std::move(raw))) {
        return ExceptionPdu(function, kServerBusy);
    }
    ++waiting;
    // The answer may already be posted at this point. It is not lost, because this same thread
    // takes the mail, and only after the job is recorded. The deadline for a ResponseTime of 1 s
    // is 4 + 10 = 14 s.
    jobs_.emplace(job, Job{id, request.TransactionId, request.UnitId, function, unit.Port,
                           attached.generation,
                           Clock::now() + 4 * attached.settings.ResponseTime + kTurnAllowance});
    return std::nullopt;
}

// Reached from the mail and from expiry; whichever comes first erases the job, so a request gets
// one answer. An empty answer becomes an exception.
void Gateway::Loop::EndJob(uint64_t id, std::span<const uint8_t> answer) {
    const auto it = jobs_.find(id);
    if (it == jobs_.end()) {
        return;  // answered already: it outlived its session or its deadline
    }
    // Copied, since erase destroys the entry that the reply still needs.
    const Job job = it->second;
    jobs_.erase(it);
    --waiting_[job.port];
    if (answer.empty()) {
        Reply(job.connection, job.transactionId, job.unit,
              ExceptionPdu(job.function, kTargetFailedToRespond));
        return;
    }
    Reply(job.connection, job.transactionId, job.unit, answer);
}

void Gateway::Loop::TakeMail() {
    std::vector<std::pair<uint64_t, std::vector<uint8_t>>> ended;
    {
        const std::lock_guard lock(mailbox_->mutex);
        // Swapped out so that port threads wait for no more than the swap, not for the sending of
        // replies.
        ended.swap(mailbox_->ended);
    }
    for (const auto& [id, answer] : ended) {
        EndJob(id, answer);
    }
}

void Gateway::Loop::ExpireJobs() {
    const auto now = Clock::now();
    const uint64_t detached = mailbox_->detached.load();
    // Gathered first, because EndJob erases from jobs_ and would invalidate the running iterator.
    std::vector<uint64_t> expired;
    for (const auto& [id, job] : jobs_) {
        if (job.deadline <= now || job.generation <= detached) {
            expired.push_back(id);
        }
    }
    for (const uint64_t id : expired) {
        EndJob(id, {});
    }
}

Gateway::Gateway() : mailbox_(std::make_shared<Mailbox>()) {}

Gateway::~Gateway() {
    // Needed before the members go: destroying a std::thread that is still joinable ends the
    // program.
    Stop();
}

// The flag is set before the wake, so the woken loop sees it. loop_ goes only after the join, as
// the thread runs inside it. Does no harm when nothing was started.
void Gateway::Stop() {
    if (thread_.joinable()) {
        mailbox_->stop.store(true);
        mailbox_->Wake();
        thread_.join();
    }
    loop_.reset();
    // A new loop numbers its jobs from 1 again, so late posts from the old one must land in the
    // old mailbox. Its stop flag also stays set.
    mailbox_ = std::make_shared<Mailbox>();
    running_.reset();
    listening_.store(0);
}

bool Gateway::Listen(const GatewaySettings& settings, const SessionPorts& ports) {
    const std::string where = settings.Address + ":" + std::to_string(settings.Port);
    const Listener listener = OpenListener(settings.Address, settings.Port);
    if (listener.fd < 0) {
        ports.log("Modbus TCP gateway cannot listen on " + where + ": " + listener.error,
                  LogPriority::Error);
        return false;
    }
    // Set only once the socket listens: after a failure running_ stays empty and the next
    // PortsStarted tries again.
    running_ = settings;
    listening_.store(settings.Port);
    // From here on the loop owns the descriptor and closes it.
    loop_ = std::make_unique<Loop>(listener.fd, settings, attachLock_, attached_, mailbox_);
    thread_ = std::thread([loop = loop_.get()] { loop->Run(); });
    ports.log("Modbus TCP gateway listens on " + where, LogPriority::Info);
    return true;
}

// With unchanged settings the listener and its clients live on from one session to the next; only
// attached_ is replaced.
void Gateway::PortsStarted(const SessionPorts& ports) {
    const GatewaySettings settings = ReadGatewaySettings(ports.ini);
    if (running_ && (!settings.On || *running_ != settings)) {
        Stop();
        ports.log("Modbus TCP gateway stopped", LogPriority::Info);
    }
    if (settings.On && !running_ && !Listen(settings, ports)) {
        return;
    }
    if (!settings.On) {
        return;
    }
    std::vector<int32_t> portNumbers;
    std::map<int32_t, uint16_t> lineSettings;
    for (const auto& port : ports.database.PortList) {
        portNumbers.push_back(port->PortNumber);
        // A port whose first PLC has no points gets no entry, and its units are answered with
        // kPathUnavailable.
        if (!port->PLCs.empty() && !port->PLCs.front()->Points.empty()) {
            lineSettings[port->PortNumber] = port->PLCs.front()->Points.front()->LineSettings;
        }
    }
    // Counts on across sessions: the mailbox keeps the last detached number, and a job with a
    // number not above it would expire at once.
    static std::atomic<uint64_t> generations{0};
    auto attached = std::make_shared<Attached>(Attached{ports.database,
                                                        ports.queues,
                                                        ports.PointValueLock,
                                                        ports.now,
                                                        settings,
                                                        CachedReads(ports.database),
                                                        {},
                                                        std::move(lineSettings),
                                                        ++generations});
    // emplace keeps the first entry if a unit id comes twice.
    for (const GatewayUnit& unit : GatewayUnitTable(settings, portNumbers)) {
        attached->units.emplace(unit.Unit, unit);
    }
    // Taken only for the swap, so building the index above does not hold up the gateway's thread.
    const std::lock_guard lock(attachLock_);
    attached_ = std::move(attached);
}

// Once the lock is obtained, no Answer is using the session, and later ones find nullptr. The
// caller may then take the session's objects down.
void Gateway::PortsStopping() {
    std::shared_ptr<Attached> gone;
    {
        const std::lock_guard lock(attachLock_);
        gone = std::exchange(attached_, nullptr);
    }
    if (gone) {
        // Its requests still waiting are answered as unanswered; ending the port threads ends
        // them anyway.
        mailbox_->detached.store(gone->generation);
        mailbox_->Wake();
    }
}

}  // namespace velkaro
