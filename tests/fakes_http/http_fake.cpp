/*
 * Runs the scripted HTTP server as a child process for one test and reads back what it recorded.
 * The constructor writes the script and an empty record file into a fresh work directory, then
 * starts the server with both paths and keeps its pid, stdout descriptor and port. If any step
 * fails, everything done so far is undone before the exception is rethrown. requests() re-reads
 * the whole record file on each call and turns each finished JSON line into an HttpRequest;
 * wait_for_requests polls it. stop() ends only the process, while release(), run by the
 * destructor, also closes the descriptor and removes the work directory.
 */
#include "fakes_http/http_fake.hpp"

#include "fakes/ready_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>


namespace fakes {

namespace {

using Clock = std::chrono::steady_clock;

// Compares byte by byte, ignoring ASCII case; the cast to unsigned char keeps std::tolower defined
// for bytes above 0x7F, which raw header bytes can hold.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The recorder writes raw bytes as Latin-1 code points; back to bytes.
std::string latin1_bytes(const boost::json::value& v) {
    const auto& s = v.as_string();
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            // U+0080..U+00FF are two UTF-8 bytes: 110000xx 10xxxxxx.
            const auto next = static_cast<unsigned char>(s[++i]);
            // For example, byte 0xE9 is recorded as U+00E9, which the JSON string holds as C3 A9;
            // (0xC3 & 0x03) << 6 gives 0xC0, 0xA9 & 0x3F gives 0x29, and together they give 0xE9.
            out.push_back(static_cast<char>(((c & 0x03) << 6) | (next & 0x3F)));
        }
    }
    return out;
}

}  // namespace

// Scans in recorded order, so of repeated headers the first wins; header_count lets a test see
// whether there were more.
std::optional<std::string> HttpRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (iequals(n, name)) return v;
    }
    return std::nullopt;
}

std::size_t HttpRequest::header_count(std::string_view name) const {
    return static_cast<std::size_t>(
        std::count_if(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); }));
}

HttpFake::HttpFake(std::string_view script_json, std::chrono::milliseconds ready_timeout, std::string host)
    : host_(std::move(host)) {
    work_dir_ = make_work_dir("vornhale-http-fake");
    try {
        {
            std::ofstream script(work_dir_ / "script.json", std::ios::binary);
            // An empty script text is written as "{}", the same as the default argument.
            script << (script_json.empty() ? std::string_view("{}") : script_json);
            // The record file is created empty here so that requests() finds a file to read before
            // the server has recorded anything.
            std::ofstream record(work_dir_ / "record.jsonl", std::ios::binary);
            // The inner scope closes both streams before the server is started and reads them.
            if (!script.flush() || !record.flush()) throw std::runtime_error("cannot write the fake's files");
        }
        std::vector<std::string> argv = {FAKES_HTTP_PYTHON3, FAKES_HTTP_SERVER,
                                         "--script", (work_dir_ / "script.json").string(),
                                         "--record", (work_dir_ / "record.jsonl").string(),
                                         "--host", host_};
        const ReadyProcess p = start_ready_process(std::move(argv), ready_timeout, "fake HTTP server");
        pid_ = p.pid;
        stdout_fd_ = p.stdout_fd;
        port_ = p.port;
    } catch (...) {
        // The catch covers every step, so a failed start still kills an already started process
        // and removes the work directory before rethrowing.
        release();
        throw;
    }
}

// The source is left with pid and descriptor at -1 and an empty work directory, so its
// destructor's release() does nothing; port_ is only copied.
HttpFake::HttpFake(HttpFake&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      port_(other.port_),
      host_(std::move(other.host_)),
      work_dir_(std::exchange(other.work_dir_, {})) {}

HttpFake::~HttpFake() { release(); }

void HttpFake::stop() {
    // Swapping in -1 before the kill makes a second stop(), or the one inside release(), a no-op.
    if (pid_ > 0) kill_and_reap(std::exchange(pid_, -1));
}

void HttpFake::release() noexcept {
    stop();
    if (stdout_fd_ >= 0) ::close(std::exchange(stdout_fd_, -1));
    if (!work_dir_.empty()) {
        // remove_all with an error_code does not throw, which release() needs because it is
        // noexcept and runs in the destructor.
        std::error_code ec;
        std::filesystem::remove_all(std::exchange(work_dir_, {}), ec);
    }
}

std::string HttpFake::url(std::string_view path) const {
    return "http://" + host_ + ":" + std::to_string(port_) + std::string(path);
}

std::vector<HttpRequest> HttpFake::requests() const {
    std::ifstream in(work_dir_ / "record.jsonl", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    std::vector<HttpRequest> out;
    std::size_t begin = 0;
    // A line without its line feed is still being written: leave it.
    for (std::size_t nl; (nl = all.find('\n', begin)) != std::string::npos; begin = nl + 1) {
        // Each complete line is one JSON object; parse and at() throw on a malformed line or a
        // missing field rather than skipping it.
        const auto v = boost::json::parse(std::string_view(all).substr(begin, nl - begin));
        const auto& o = v.as_object();
        HttpRequest r;
        r.request_line = latin1_bytes(o.at("request_line"));
        r.method = latin1_bytes(o.at("method"));
        r.target = latin1_bytes(o.at("target"));
        r.raw_head = latin1_bytes(o.at("raw_head"));
        r.body = latin1_bytes(o.at("body"));
        // Headers are recorded as [name, value] pairs and kept in that order, duplicates included.
        for (const auto& h : o.at("headers").as_array()) {
            const auto& pair = h.as_array();
            r.headers.emplace_back(latin1_bytes(pair.at(0)), latin1_bytes(pair.at(1)));
        }
        out.push_back(std::move(r));
    }
    return out;
}

// Each poll re-reads and re-parses the whole record. The count is checked before the deadline, so
// even a zero timeout looks once.
bool HttpFake::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (requests().size() >= count) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace fakes
