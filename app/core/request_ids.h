// The request id of one save while it may be retried.
#pragma once

#include "core/api_client.h"
#include "core/records.h"

#include <string>

namespace kavelo {

// The same payload (sent again after a failure or a lost reply) carries the
// same id, which the server answers with the first save; a changed payload
// gets a new id. Forget it once the save went through.
class RequestIdKeeper {
 public:
  Json stamped(const Json& body) {
    if (id_.empty() || body != last_) {
      last_ = body;
      id_ = new_request_id();
    }
    Json out = body;
    out["request_id"] = id_;
    return out;
  }
  void forget() {
    id_.clear();
    last_ = nullptr;
  }
  const std::string& id() const { return id_; }

 private:
  Json last_;
  std::string id_;
};

}  // namespace kavelo
