// The mail stand-in as a process: takes "sendmail" of the configuration one message at a time
// and sends each through the SMTP server of its "smtp" section.
//
//   mailer_standin --config var/config.yml
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include <curl/curl.h>

#include "lib/discovery/resource/resource.h"
#include "lib/redis2/redis2.h"
#include "tools/standins/mailer/mailer.h"

namespace {

std::atomic<bool> stopping{false};

void Stop(int) { stopping.store(true); }

int Fail(std::string_view text) {
  std::cerr << "mailer_standin: " << text << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string config_path;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--config")
      config_path = argv[i + 1];
    else
      return Fail("unknown flag " + std::string(flag));
  }
  if (config_path.empty()) return Fail("usage: mailer_standin --config FILE");
  std::ifstream in(config_path);
  if (!in) return Fail("cannot read " + config_path);
  std::stringstream text;
  text << in.rdbuf();
  auto smtp = standins::mailer::SmtpFromYaml(text.str());
  if (!smtp) return Fail(smtp.error().Text());
  if (smtp->host.empty()) return Fail("the configuration names no smtp.host");
  auto provider = lib::discovery::resource::Provider::FromConfigFile(config_path);
  if (!provider) return Fail(provider.error().Text());
  const auto& queues = (*provider)->Config().RedisMQ;
  const auto queue = queues.find("sendmail");
  if (queue == queues.end()) return Fail("the configuration names no sendmail queue");

  lib::redis2::Options redis;
  redis.Address = queue->second.Host + ":" + std::to_string(queue->second.Port);
  redis.Database = queue->second.DB;
  redis.Password = queue->second.Password;
  redis.pool_size = 1;
  const std::string key = "redismq::" + (queue->second.Name.empty() ? std::string("sendmail") : queue->second.Name);
  standins::mailer::Queue taker(std::make_shared<lib::redis2::Pool>(redis), key);

  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::signal(SIGTERM, Stop);
  std::signal(SIGINT, Stop);
  std::cout << "mailer stand-in on " << key << " to " << smtp->host << ":" << smtp->port << std::endl;
  while (!stopping.load()) {
    const auto run = standins::mailer::Drain(taker, *smtp, std::chrono::seconds(1));
    if (run.delivered + run.dropped > 0)
      std::cout << "delivered " << run.delivered << ", dropped " << run.dropped << std::endl;
  }
  curl_global_cleanup();
  return 0;
}
