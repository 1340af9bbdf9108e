// The HTTP side: the page, /api/..., /metrics and the live stream, on cpp-httplib's server with
// a pool of workers of its own. Every answer is built from the Plant; writes go through the
// WriteRelay to the main thread.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "clients/velkaro-web/Config.h"
#include "clients/velkaro-web/Plant.h"
#include "clients/velkaro-web/WriteRelay.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace velkaro::web {

using LogFunction = std::function<void(const std::string&)>;

// The page's files, read once at the start: path ("/app.js") -> content and type.
struct PageFile {
    std::string content;
    std::string type;
};
using PageFiles = std::map<std::string, PageFile>;
// Reads index.html, app.js and style.css of dir; throws ConfigError when one is missing.
PageFiles ReadPage(const std::string& dir);

class WebServer {
  public:
    WebServer(const Config& config, Plant& plant, WriteRelay& writes, PageFiles page,
              LogFunction log);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Opens the listening socket; false, with the reason, when it cannot.
    bool Bind(std::string& error);
    // Serves until Stop (on a thread of the caller's).
    void Run();
    void Stop();

  private:
    void Routes();
    void Points(const httplib::Request& req, httplib::Response& res);
    void Log(const httplib::Request& req, httplib::Response& res);
    void Stream(httplib::Response& res);
    void Write(const httplib::Request& req, httplib::Response& res);

    Config config_;
    Plant& plant_;
    WriteRelay& writes_;
    PageFiles page_;
    LogFunction log_;
    std::unique_ptr<httplib::Server> server_;
    std::atomic<int> streams_{0};
};

}  // namespace velkaro::web
