// The integration bridge's stand-in: answers the paths the bridge client calls, to holders of
// a known token only, checks each message against the schema of its type and keeps a version
// of it per object, as the bridge would. Tests drive its state through the paths under
// "/control/": requests moved to other states, the platform's purchase data (lots, proposals,
// participants and files, the files served under "/files/") and paths failing on purpose.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/http/http.h"

namespace standins::bridge {

struct Options {
  std::set<std::string> tokens;
  // Schema path ("contract", "sb_purchase", ...) to the schema: record name to record.
  std::map<std::string, nlohmann::json> schemas;
  // Catalog path ("orderClause", ...) to its rows.
  std::map<std::string, nlohmann::json> catalogs;
  std::size_t upload_limit = std::size_t{512} << 20;  // bytes of one upload
  std::size_t uploads_kept = 64;                      // uploads whose bytes are kept
  std::size_t kept_bytes = std::size_t{4} << 20;      // the largest upload whose bytes are kept
  std::size_t messages_kept = 100'000;                // requests held; more are refused
  std::size_t platform_items = 1000;                  // lots per purchase, proposals per lot, platform files
};

// Reads the tokens file (one token a line) and the fixture folder (schemas/<path>.json,
// catalogs/<path>.json).
base::Result<Options> LoadOptions(const std::string& tokens_file, const std::string& fixtures);

// The record a message type's body is checked against, in its schema.
struct TypeInfo {
  std::string_view type;
  std::string_view schema;  // schema path
  std::string_view record;  // root record of the schema
  std::string_view info;    // status path kind
};
const TypeInfo* FindType(std::string_view type);

class Standin {
 public:
  explicit Standin(Options options) : options_(std::move(options)) {}
  void Serve(http::Response& w, const http::Request& r);
  // Moves every valid message one state on (1 → 3 → 5); what --publish-after runs.
  void Advance();
  // The findings of a body against the root record of its type's schema.
  std::vector<std::string> Check(const std::string& type, const nlohmann::json& body) const;

  struct Upload {
    std::string token;
    std::size_t size = 0;
    std::string sha256;
    std::string body;  // empty once more than uploads_kept are held, or past kept_bytes
  };
  struct Message {
    std::string id;
    std::string type;
    std::string token;
    std::uint64_t object = 0;
    std::uint64_t number = 0;
    std::int64_t status = 1;
    std::string url;
    std::vector<std::string> violations;
    nlohmann::json body;
    std::chrono::system_clock::time_point requested_at;
    std::chrono::system_clock::time_point synced_at;  // epoch: never moved
  };
  // A file of the platform, served under "/files/<id>" to anyone (the platform's links are open).
  struct PlatformFile {
    std::string name;
    std::string content;
  };

 private:
  void Route(http::Response& w, const http::Request& r);
  void Request(http::Response& w, const http::Request& r, const std::string& token);
  void Info(http::Response& w, const std::string& kind, std::uint64_t id, const std::string& token);
  void Control(http::Response& w, const http::Request& r, const std::string& token);
  void StoreUpload(http::Response& w, const http::Request& r, const std::string& token);

  Options options_;
  std::mutex mu_;
  std::map<std::string, Upload> uploads_;
  std::size_t uploads_with_body_ = 0;
  std::vector<Message> messages_;
  std::map<std::string, int> failing_;  // path to the failures still to answer
  // The platform's purchase data by token and procedure id (TolmOid).
  std::map<std::pair<std::string, std::uint64_t>, nlohmann::json> purchases_;
  std::map<std::string, PlatformFile> files_;
  std::uint64_t next_ = 1;
};

}  // namespace standins::bridge
