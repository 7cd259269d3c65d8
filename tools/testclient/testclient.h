#pragma once

// Everything of the test client: packet builders, the stream assembler, the
// decoders and the client itself.

#include "client_packets.h"    // IWYU pragma: export
#include "packet_stream.h"     // IWYU pragma: export
#include "server_packets.h"    // IWYU pragma: export
#include "test_client.h"       // IWYU pragma: export
#include "wire.h"              // IWYU pragma: export
