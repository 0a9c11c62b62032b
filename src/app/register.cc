#include "app/register.h"

#include "app/secret.h"
#include "support/log.h"

namespace rookvale::app {

int RunRegistration(const Options& opts, config::Config cfg, transport::Sender& sender,
                    std::FILE* out) {
  if ((cfg.api_endpoint.empty() || cfg.api_endpoint == config::kDefaultAPIEndpoint) &&
      opts.server.empty()) {
    LogError("Registration requires --server flag (e.g., --server {})", kExampleServer);
    return 1;
  }
  if (cfg.admin_secret == "-") {
    auto secret = ReadSecret();
    if (!secret) {
      LogError("Registration failed: {}", secret.error());
      return 1;
    }
    cfg.admin_secret = std::move(*secret);
  }
  if (cfg.admin_secret.empty()) {
    LogError("Registration requires --secret flag (your ADMIN_SECRET)");
    return 1;
  }
  // The server issues a token on every registration; one that cannot be
  // written down is an orphan on the server. So the file is made ready
  // first, and a write that cannot succeed never asks.
  auto pending = config::PendingWrite::Begin(opts.config);
  if (!pending) {
    LogError("Failed to write config: {}", pending.error());
    return 1;
  }
  auto result = sender.Register(cfg.admin_secret);
  if (!result) {
    LogError("Registration failed: {}", result.error());
    return 1;
  }
  config::Config registered = cfg;
  registered.token = result->token;
  registered.lab_id = result->lab_id;
  registered.admin_secret.clear();
  if (Status s = config::WriteRegistration(*pending, opts.config, registered); !s) {
    LogError("Failed to write config: {}", s.error());
    return 1;
  }
  fmt::print(out,
             "Registered successfully!\n"
             "  Lab ID: {}\n"
             "  Config: {}\n"
             "\nStart the agent:\n"
             "  sudo systemctl enable --now rookvale\n",
             result->lab_id, opts.config);
  std::fflush(out);
  return 0;
}

}  // namespace rookvale::app
