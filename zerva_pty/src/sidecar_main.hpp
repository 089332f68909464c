#pragma once

namespace zerva::pty {

// The whole life of the sidecar over standard input and output: handshake,
// frames one at a time, and at the end of input every session killed. Always
// returns 0.
int sidecar_main();

// The same over any pair of descriptors (tests).
int serve(int input_fd, int output_fd);

}
