/*
 * Joins the host set by the build into the https address of the usage query.
 */
#include "kessa/core/usage_endpoint.hpp"

#ifndef KESSA_USAGE_HOST
#error "KESSA_USAGE_HOST must be set by the build"
#endif

namespace kessa::core {

std::string oauth_usage_url() { return "https://" KESSA_USAGE_HOST "/api/oauth/usage"; }

}  // namespace kessa::core
