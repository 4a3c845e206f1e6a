// Reading a request body of many keys, as the hosts do for every call: milliseconds to read
// bodies of 10,000, 100,000 and 400,000 keys (the growth shows whether the time stays close to
// linear).
//
// usage: request_parse_bench
#include <chrono>
#include <cstdio>
#include <string>

#include "lib/dispatcher.h"

int main() {
  using Clock = std::chrono::steady_clock;
  for (int keys : {10000, 100000, 400000}) {
    std::string text = "{";
    for (int i = 0; i < keys; ++i)
      text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":\"" + std::to_string(i) + "\"";
    text += "}";
    const auto start = Clock::now();
    const zelvor_app::Json parsed = zelvor_app::parse_request_json(text);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("request body of %d keys (%zu bytes): %.1f ms, %zu keys read\n", keys, text.size(), ms,
                parsed.is_object() ? parsed.size() : 0u);
  }
  return 0;
}
