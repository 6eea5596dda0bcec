#pragma once

// Everything of the engine's transfer layer in one include.
#include "talvo/file_read_stream.h"
#include "talvo/file_write_stream.h"
#include "talvo/transfer_download.h"
#include "talvo/transfer_http.h"
#include "talvo/transfer_read.h"
#include "talvo/transfer_same_origin.h"
