// Certificates: the BLAKE3 digest of a block's canonical text, and the check
// that a wire, in any format the library reads, still stands for the content
// a certificate names.
//
// Returned strings are the caller's. Free functions without state: safe from
// any number of threads at once.
#pragma once

#include <string>
#include <string_view>

namespace hv::certificate {

// Returns the BLAKE3 digest of the bytes as 64 lowercase hex characters.
[[nodiscard]] std::string hash(std::string_view bytes);

// Returns the canonical text: canonical JSON when the whole text is JSON,
// otherwise the text itself.
[[nodiscard]] std::string canonical(std::string_view text);

// Returns the certificate of a text: the hash of its canonical text.
[[nodiscard]] std::string certify(std::string_view text);

// Returns whether the wire stands for the content the certificate names: a
// wire verifies when the certificate begins with the id of any well-formed
// marker in it; otherwise it is decoded by the first format that accepts it
// (or taken as it is), brought to canonical form and hashed.
[[nodiscard]] bool verify(std::string_view wire, std::string_view certificate);

}  // namespace hv::certificate
