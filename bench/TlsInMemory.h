// What OpenSSL alone costs a secured request and its reply: a TLS 1.3 session
// with an external PSK (psk_dhe_ke, TLS_AES_128_GCM_SHA256, as the device and
// the library use, with their key exchange groups) between two SSL objects over memory buffers in
// one thread, so no socket, no kernel and no event loop are in the figure.
#pragma once

#include <cstddef>
#include <functional>

namespace olvane::bench {

// Median microseconds of one exchange (client writes `request` bytes, server
// reads them and writes `reply` bytes, client reads them: four records) over
// blocks of `exchanges`; a negative value when the session could not be set up.
double tlsExchangeMicros(int blocks, int exchanges, size_t request, size_t reply);

// The same exchange with `between` (a plain call to a device) run before each
// one, as the median difference between blocks with and without the exchange:
// what OpenSSL costs where the kernel's network path and the device process
// have just run on the core, as they have before every record of a real call.
double tlsExchangeBetweenMicros(int blocks, int exchanges, size_t request, size_t reply,
                                const std::function<void()> &between);

// Median microseconds of the steps of a whole handshake in memory, new SSL
// objects on contexts set up once, as the device and the library make them:
// the client's hello, the server's answer, the client's Finished taken by the
// server, and the whole with the objects' making; all -1 when one failed.
struct HandshakeMicros {
    double hello, answer, finish, whole;
};
HandshakeMicros tlsHandshakeMicros(int handshakes);

} // namespace olvane::bench
