/*
 * Serves the page, the JSON answers, the metrics, the live stream and the writes over HTTP, or
 * over TLS when a certificate is set. The constructor sets up the server and its routes; then Bind
 * must succeed before Run, which blocks until Stop is called. Each request passes the host check
 * in Routes before its handler. Handlers that need the plant look at it inside plant_.Read; a
 * write is checked, looked up there, handed to writes_ and waited for. The handlers run on a pool
 * of threads, so what they share, such as streams_, is used by several at once.
 */
#include "clients/velkaro-web/WebServer.h"

#include <httplib.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/IniFile.h"
#include "clients/velkaro-web/Access.h"
#include "clients/velkaro-web/Gzip.h"
#include "clients/velkaro-web/Render.h"

namespace velkaro::web {

namespace {

using httplib::Request;
using httplib::Response;
using nlohmann::json;

// How long a write may take: the server answers within two minutes, whatever the slave does.
constexpr auto kWriteWait = std::chrono::seconds(130);
// A live page hears at least this often that the stream stands.
constexpr auto kKeepAlive = std::chrono::seconds(15);
// The library refuses a longer request body before a handler sees it; a write needs only a short
// object.
constexpr std::size_t kMaxBody = 4096;
// The entries of /api/log without a count.
constexpr std::size_t kLogCount = 100;
// Smaller answers are sent as they are: compressing them saves less than it costs.
constexpr std::size_t kCompressFrom = 64 * 1024;

void Answer(Response& res, int status, const std::string& body, const char* type) {
    res.status = status;
    res.set_content(body, type);
}

void Fail(Response& res, int status, const std::string& reason) {
    Answer(res, status, json{{"error", reason}}.dump(), "application/json");
}

double NowUnix() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The point a write names: "id", or "name" of a point.
std::optional<std::size_t> PointOf(const PlantView& view, const json& body) {
    // Negative numbers and fractions are not unsigned, and the range must be checked before get,
    // which would cut 65537 down to 1. An id that does not pass is ignored and the name is tried;
    // one that passes but is unknown ends the search.
    if (body.contains("id") && body["id"].is_number_unsigned() && body["id"] <= 65535) {
        return view.IndexOf(body["id"].get<uint16_t>());
    }
    if (body.contains("name") && body["name"].is_string()) {
        for (std::size_t i = 0; i < view.points.size(); ++i) {
            if (view.points[i].TagName == body["name"].get<std::string>()) {
                return i;
            }
        }
    }
    return std::nullopt;
}

// The write that the body asks for, or why it is not one.
std::optional<WriteAsk> AskOf(const json& body, std::string& why) {
    WriteAsk ask;
    // "raw" goes before "value": when both are given, value is not looked at, and a bad raw is an
    // error, not a reason to fall back.
    if (body.contains("raw")) {
        // The server checks it against the point's format: 0 to 65535 for a register of 16
        // bits, up to 64 bits (a float's bit pattern) for a wider one.
        if (!body["raw"].is_number_unsigned()) {
            why = "\"raw\" is an integer from 0 to 18446744073709551615";
            return std::nullopt;
        }
        ask.raw = true;
        ask.rawValue = body["raw"].get<uint64_t>();
    } else if (body.contains("value") && body["value"].is_number()) {
        ask.value = body["value"].get<double>();
    } else {
        why = "a write gives \"value\" (a number) or \"raw\"";
        return std::nullopt;
    }
    return ask;
}

// Names the writer for the log. An authorization without Basic credentials counts as the token, so
// this is meant for requests that CheckWrite has let through. Only the first part of the
// credentials is used, as the text gets logged.
std::string Who(const std::string& authorization) {
    const auto basic = BasicCredentials(authorization);
    return basic ? "user " + basic->first : "the token";
}

// Why the TLS server could not take its files: one that cannot be read, or what they hold.
std::string CertificateProblem(const Config& config) {
    // The files are opened here only to find the reason: the first that cannot be opened is named,
    // and if both can, the message turns to what they hold.
    for (const auto& [key, file] :
         {std::pair{"CertFile", &config.certFile}, std::pair{"KeyFile", &config.keyFile}}) {
        std::ifstream in(*file, std::ios::binary);
        if (!in) {
            return std::string(key) + " " + *file + ": cannot be read (" + std::strerror(errno) +
                   ")";
        }
    }
    return "CertFile " + config.certFile + " and KeyFile " + config.keyFile +
           ": no certificate and its private key in PEM (is the key encrypted, or another "
           "certificate's?)";
}

}  // namespace

// Reads the page into memory, keyed by URL path: "app.js" becomes "/app.js". One missing file
// throws, so that no half page is served. A file changed on disk shows only after it is read anew.
PageFiles ReadPage(const std::string& dir) {
    const std::pair<const char*, const char*> files[] = {
        {"index.html", "text/html; charset=utf-8"},
        {"app.js", "text/javascript; charset=utf-8"},
        {"style.css", "text/css; charset=utf-8"}};
    PageFiles page;
    for (const auto& [name, type] : files) {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        if (!in) {
            throw ConfigError(dir + "/" + name + ": the page's file cannot be read");
        }
        std::ostringstream text;
        text << in.rdbuf();
        page[std::string("/") + name] = {text.str(), type};
    }
    return page;
}

WebServer::WebServer(const Config& config, Plant& plant, WriteRelay& writes, PageFiles page,
                     LogFunction log)
    : config_(config),
      plant_(plant),
      writes_(writes),
      page_(std::move(page)),
      log_(std::move(log)) {
    // An empty certFile chooses plain HTTP. Files that the TLS server cannot take do not throw
    // here: the server is then not valid, which Bind reports.
    if (!config.certFile.empty()) {
        server_ =
            std::make_unique<httplib::SSLServer>(config.certFile.c_str(), config.keyFile.c_str());
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    const std::size_t threads = static_cast<std::size_t>(config.threads);
    // The library calls this when it starts to listen and deletes the queue itself, hence the
    // release. The number is captured by value because the lambda outlives the constructor.
    server_->new_task_queue = [threads] {
        return std::make_unique<httplib::ThreadPool>(threads).release();  // the server owns it
    };
    server_->set_read_timeout(10);
    server_->set_write_timeout(10);
    server_->set_payload_max_length(kMaxBody);
    server_->set_keep_alive_max_count(100);
    Routes();
}

WebServer::~WebServer() = default;

bool WebServer::Bind(std::string& error) {
    // Asked before the port is bound, so that a bad certificate gets its own message and not the
    // one about listening.
    if (!server_->is_valid()) {
        error = CertificateProblem(config_);
        return false;
    }
    if (!server_->bind_to_port(config_.listenHost, config_.listenPort)) {
        error = "cannot listen on " + config_.listenHost + ":" + std::to_string(config_.listenPort);
        return false;
    }
    return true;
}

void WebServer::Run() {
    server_->listen_after_bind();
}

void WebServer::Stop() {
    server_->stop();
}

void WebServer::Routes() {
    // The headers are set before the host check, so that a refusal carries them too. Handled ends
    // the request there; Unhandled lets it go on to the routes.
    server_->set_pre_routing_handler([this](const Request& req, Response& res) {
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("X-Frame-Options", "DENY");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("Content-Security-Policy",
                       "default-src 'self'; frame-ancestors 'none'; form-action 'none'");
        res.set_header("Cache-Control", "no-store");
        if (!HostAllowed(config_, req.get_header_value("Host"))) {
            Fail(res, 421, "this server is not reached by that name (AllowedHosts)");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server_->set_error_handler([](const Request&, Response& res) {
        // The library calls this for its own errors and for those set by Fail alike, so a body
        // that is already there must be kept.
        if (res.body.empty()) {
            Fail(res, res.status, res.status == 404 ? "no such page" : "bad request");
        }
    });
    for (const auto& [path, file] : page_) {
        server_->Get(path, [&file = file](const Request&, Response& res) {
            Answer(res, 200, file.content, file.type.c_str());
        });
    }
    server_->Get("/", [this](const Request&, Response& res) {
        const PageFile& index = page_.at("/index.html");
        Answer(res, 200, index.content, index.type.c_str());
    });
    server_->Get("/api/points", [this](const Request& req, Response& res) { Points(req, res); });
    server_->Get("/api/statistics", [this](const Request&, Response& res) {
        plant_.Read(
            [&](const PlantView& v) { Answer(res, 200, StatisticsJson(v), "application/json"); });
    });
    server_->Get("/api/log", [this](const Request& req, Response& res) { Log(req, res); });
    server_->Get("/api/info", [this](const Request&, Response& res) {
        Answer(res, 200, json{{"writes", config_.writes}}.dump(), "application/json");
    });
    server_->Get("/metrics", [this](const Request&, Response& res) {
        plant_.Read([&](const PlantView& v) {
            Answer(res, 200, MetricsText(v, config_.pointMetrics, NowUnix()),
                   "text/plain; version=0.0.4; charset=utf-8");
        });
    });
    server_->Get("/api/stream", [this](const Request&, Response& res) { Stream(res); });
    server_->Post("/api/write", [this](const Request& req, Response& res) { Write(req, res); });
}

void WebServer::Points(const Request& req, Response& res) {
    const std::string form = req.get_param_value("form");
    if (!form.empty() && form != "rows" && form != "columns") {
        Fail(res, 400, "form is rows or columns");
        return;
    }
    std::string body;
    // Only the rendering is done inside Read; compressing a large body comes after it and does not
    // lengthen the access to the plant.
    plant_.Read([&](const PlantView& v) {
        body = form == "columns" ? PointColumnsJson(v) : PointsJson(v);
    });
    // With the charset the HTTP library leaves the type alone (it takes brotli for a plain
    // "application/json": over a second for a large plant); large answers get our gzip.
    const char* type = "application/json; charset=utf-8";
    if (body.size() >= kCompressFrom && AcceptsGzip(req.get_header_value("Accept-Encoding"))) {
        // Without a packed result the plain body goes out, so the encoding header may be set only
        // in here.
        if (auto packed = Gzip(body)) {
            res.set_header("Content-Encoding", "gzip");
            body = std::move(*packed);
        }
    }
    // Set for plain answers too, since the same URL gives different bytes depending on
    // Accept-Encoding.
    res.set_header("Vary", "Accept-Encoding");
    Answer(res, 200, body, type);
}

void WebServer::Log(const Request& req, Response& res) {
    std::size_t count = kLogCount;
    if (req.has_param("count")) {
        const auto n = ParseInteger(req.get_param_value("count"));
        if (!n || *n < 1 || static_cast<std::size_t>(*n) > Plant::kKeptEntries) {
            Fail(res, 400, "count is a number from 1 to " + std::to_string(Plant::kKeptEntries));
            return;
        }
        count = static_cast<std::size_t>(*n);
    }
    plant_.Read([&](const PlantView& v) {
        Answer(res, 200, LogJson(v, count), "application/json; charset=utf-8");
    });
}

void WebServer::Stream(Response& res) {
    // Counts first and then looks: with a limit of 8 the ninth stream gets 9, is refused and gives
    // its place back at once. An accepted stream gives it back in the last function passed below,
    // which the library calls when the stream ends.
    if (++streams_ > config_.maxStreams) {
        --streams_;
        Fail(res, 503, "too many live pages at once (MaxStreams)");
        return;
    }
    // The first news of every stream is a reset: the page loads the points after the stream
    // stands, so that no change falls between the two.
    auto position = std::make_shared<StreamPosition>();
    res.set_header("X-Accel-Buffering", "no");
    // The library calls the first function again and again until it returns false, long after
    // Stream has returned. The shared position therefore lives in the lambda and carries over from
    // call to call.
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, position](std::size_t, httplib::DataSink& sink) {
            const auto news = plant_.WaitForNews(*position, kKeepAlive);
            std::string event;
            // A reset sends only the server's state and no values, as the page then loads the
            // points anew.
            if (news && news->reset) {
                plant_.Read([&](const PlantView& v) {
                    event = "event: reset\ndata: " +
                            json{{"server", v.serverUp ? "up" : "down"}}.dump() + "\n\n";
                });
            } else if (news && !news->IDs.empty()) {
                plant_.Read([&](const PlantView& v) {
                    event =
                        "event: points\ndata: " + ValueColumnsJson(v, news->IDs, news->position) +
                        "\n\n";
                });
            }
            // Log news is appended to what came before, so one write may carry two events; the
            // empty line after each keeps them apart.
            if (news && (news->logReset || !news->entries.empty())) {
                event += "event: log\ndata: " + LogNewsJson(news->logReset, news->entries) + "\n\n";
            }
            // A line that starts with a colon is a comment in an event stream. The page ignores
            // it, but writing it shows whether the connection still stands, and a failed write
            // ends the stream.
            if (event.empty()) {
                event = ": still here\n\n";
            }
            // Moves on only with news, so that the next wait starts from what this event covers.
            if (news) {
                *position = news->position;
            }
            return sink.is_writable() && sink.write(event.data(), event.size());
        },
        [this](bool) { --streams_; });
}

void WebServer::Write(const Request& req, Response& res) {
    const RequestFacts facts{.host = req.get_header_value("Host"),
                             .authorization = req.get_header_value("Authorization"),
                             .origin = req.get_header_value("Origin"),
                             .secFetchSite = req.get_header_value("Sec-Fetch-Site"),
                             .contentType = req.get_header_value("Content-Type"),
                             .tls = !config_.certFile.empty()};
    if (const auto refused = CheckWrite(config_, facts)) {
        // Browsers ask for a user and password only when a 401 carries this header.
        if (refused->status == 401) {
            res.set_header("WWW-Authenticate", "Basic realm=\"velkaro-web\", charset=\"UTF-8\"");
        }
        Fail(res, refused->status, refused->reason);
        return;
    }
    // With exceptions off, a broken body gives a discarded value. That is no object, so AskOf is
    // not called, why stays empty and the general message is used.
    const json body = json::parse(req.body, nullptr, false);
    std::string why;
    const auto ask = body.is_object() ? AskOf(body, why) : std::nullopt;
    if (!ask) {
        Fail(res, 400, why.empty() ? "the body is not a JSON object" : why);
        return;
    }
    WriteAsk write = *ask;
    std::string name;
    int status = 0;
    // ID and name are copied out, so that the long wait below does not run inside Read. A server
    // that is down is reported before an unknown point.
    plant_.Read([&](const PlantView& v) {
        const auto at = PointOf(v, body);
        if (!v.serverUp) {
            status = 503;
        } else if (!at) {
            status = 404;
        } else if (!Writable(v.points[*at].RegisterType)) {
            status = 409;
        } else {
            write.ID = v.points[*at].ID;
            name = v.points[*at].TagName;
        }
    });
    if (status != 0) {
        Fail(res, status,
             status == 503   ? "the server is not running"
             : status == 404 ? "no such point"
                             : "the point is read only (an input)");
        return;
    }
    auto outcome = writes_.Ask(write);
    if (!outcome) {
        Fail(res, 503, "too many writes under way");
        return;
    }
    // The wait is bounded, so that a lost answer cannot hold this thread for good. A 504 leaves
    // open whether the write took place, since nothing here calls it back.
    if (outcome->wait_for(kWriteWait) != std::future_status::ready) {
        Fail(res, 504, "the server did not answer the write");
        return;
    }
    const client::WriteOutcome o = outcome->get();
    log_("a write of point " + std::to_string(write.ID) + " (" + name + ") by " +
         Who(facts.authorization) + ": " + (o.ok ? "confirmed" : "failed: " + o.reason));
    // A write that was passed on but failed gives 502 with "ok" and "reason", not the "error"
    // object of Fail.
    Answer(res, o.ok ? 200 : 502, json{{"ok", o.ok}, {"reason", o.reason}}.dump(),
           "application/json");
}

}  // namespace velkaro::web
