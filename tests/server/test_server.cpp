// A server process for the Wine tests, built on window_server: a message-only
// window of the class named by its one argument, with the methods
//   echo   the params as the result, viewed (not copied)
//   copy   the params as the result, copied into the reply
//   table  a viewed result of a static table, "table"
//   empty  a viewed result of 0 bytes
//   sized  a result of as many 'x' bytes as the params say in decimal
//   throw  a handler that throws
//   stop   answers 0, then stops the server
//   destroy  answers 0 after destroying the window itself
// Exits 0 after a clean stop, 1 if the window was destroyed otherwise, 2 if
// the window could not be made or its loop's wait failed.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

#include "qrpc_server.h"

namespace {

using qrpc::server::reply;
using qrpc::server::request;

// A result whose owner outlives every invoke.
const unsigned char static_table[] = {'t', 'a', 'b', 'l', 'e'};

// Returns a reply whose result is text.
reply result_of(const std::string& text) {
  reply out;
  out.has_result = true;
  out.result.assign(text.begin(), text.end());
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CLASS_NAME\n", argv[0]);
    return 2;
  }
  qrpc::server::window_server* server = nullptr;
  qrpc::server::method_table methods = {
      {"echo", [](const request& r) { return reply::viewing(r.params); }},
      {"copy",
       [](const request& r) { return result_of(std::string(r.params.begin(), r.params.end())); }},
      {"table",
       [](const request&) {
         return reply::viewing(qrpc::server::bytes_view(static_table, sizeof static_table));
       }},
      {"empty", [](const request&) { return reply::viewing(qrpc::server::bytes_view()); }},
      {"sized",
       [](const request& r) {
         const std::string digits(r.params.begin(), r.params.end());
         return result_of(std::string(std::strtoul(digits.c_str(), nullptr, 10), 'x'));
       }},
      {"throw", [](const request&) -> reply { throw std::runtime_error("asked to throw"); }},
      {"stop",
       [&server](const request&) {
         server->stop();
         return reply();
       }},
      {"destroy",
       [&server](const request&) {
         DestroyWindow(server->hwnd());
         return reply();
       }},
  };
  qrpc::server::window_options opts;
  const std::string class_name = argv[1];
  opts.class_name.assign(class_name.begin(), class_name.end());
  opts.title = L"qrpc test server";
  // The opt-in path is taken here so that the tests cover it.
  opts.allow_lower_integrity_callers = true;
  try {
    qrpc::server::window_server made(std::move(methods), opts);
    server = &made;
    return made.run() ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "test server: %s\n", e.what());
    return 2;
  }
}
