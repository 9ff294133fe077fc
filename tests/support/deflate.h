#pragma once
// zlib streams for the loose-object tests: an object's file as git writes it, and a small
// stream that inflates to gigabytes.

#include <zlib.h>

#include <cstddef>
#include <string>

namespace korvane::gitmonitor {

/// Runs `in` through `z` with `flush`, appending what comes out to `out`.
inline void DeflateInto(z_stream& z, const std::string& in, int flush, std::string& out) {
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  char buffer[1 << 16];
  do {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    deflate(&z, flush);
    out.append(buffer, sizeof buffer - z.avail_out);
  } while (z.avail_out == 0 || z.avail_in != 0);
}

/// `plain` compressed as one zlib stream.
inline std::string Deflate(const std::string& plain) {
  z_stream z{};
  deflateInit(&z, Z_DEFAULT_COMPRESSION);
  std::string out;
  DeflateInto(z, plain, Z_FINISH, out);
  deflateEnd(&z);
  return out;
}

/// A zlib stream of `header` followed by `megabytes` MiB of zero bytes, built from one
/// compressed mebibyte repeated: about a kilobyte a mebibyte, made at once. Each mebibyte ends
/// in a full flush, so that its compressed bytes stand alone and repeat exactly; the checksum
/// at the end is that of the whole data.
inline std::string ZeroBomb(const std::string& header, size_t megabytes) {
  constexpr size_t kMiB = size_t{1} << 20;
  z_stream z{};
  deflateInit(&z, Z_BEST_COMPRESSION);
  std::string out;
  DeflateInto(z, header, Z_FULL_FLUSH, out);
  const std::string zeros(kMiB, '\0');
  std::string block;
  DeflateInto(z, zeros, Z_FULL_FLUSH, block);
  deflateEnd(&z);
  out.reserve(out.size() + block.size() * megabytes + 6);
  uLong adler = adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(header.data()),
                        static_cast<uInt>(header.size()));
  const uLong zeros_adler =
      adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(zeros.data()), kMiB);
  for (size_t i = 0; i < megabytes; ++i) {
    out += block;
    adler = adler32_combine(adler, zeros_adler, static_cast<z_off_t>(kMiB));
  }
  // An empty last block with the fixed codes, then the checksum, high byte first.
  out += std::string("\x03\x00", 2);
  for (int shift : {24, 16, 8, 0}) out += static_cast<char>((adler >> shift) & 0xff);
  return out;
}

}  // namespace korvane::gitmonitor
