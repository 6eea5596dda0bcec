#pragma once

// Shared tools for the tests: see the headers beside this one.
#include "loopback_http_server.h"
#include "temp_dir.h"
#include "test_certificates.h"
