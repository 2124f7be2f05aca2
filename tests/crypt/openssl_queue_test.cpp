/*
 * Links in the OpenSSL queue check by running its Install during static initialisation.
 */
#include "../signlib/openssl_queue_check.h"

namespace {
[[maybe_unused]] const bool gInstalled = openssl_queue_check::Install();
}
