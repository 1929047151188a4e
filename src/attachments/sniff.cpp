// Content sniffing after the WHATWG MIME Sniffing standard (the subset a browser
// uses for images, media, fonts, archives, markup and text).

#include <array>
#include <string>
#include <string_view>

#include "attachments/mime_types.h"

namespace kyn::attachments {

namespace {

// Also bounds the box size that matchMP4 can accept, since it sees the cut data.
constexpr size_t kSniffLen = 512;

bool isWS(unsigned char b) {
  return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' ';
}
bool isTT(unsigned char b) {
  return b == ' ' || b == '>';
}  // tag-terminating byte

// One signature: data matches when its bytes, ANDed with the mask, equal the pattern. Mask and
// pattern must have the same length, and the pattern must be zero wherever the mask is, or the
// entry can never match.
struct Masked {
  std::string_view mask;
  std::string_view pattern;
  bool skipWS;
  const char* type;
};

bool matchMasked(const Masked& m, std::string_view data) {
  size_t i = 0;
  if (m.skipWS)
    while (i < data.size() && isWS(static_cast<unsigned char>(data[i]))) ++i;
  // Data shorter than the pattern fails here, so the loop below stays within bounds.
  if (data.size() - i < m.pattern.size()) return false;
  for (size_t k = 0; k < m.pattern.size(); ++k)
    if ((static_cast<unsigned char>(data[i + k]) & static_cast<unsigned char>(m.mask[k])) !=
        static_cast<unsigned char>(m.pattern[k]))
      return false;
  return true;
}

// Case-insensitive HTML tag followed by a tag-terminating byte, after white space.
bool matchHTML(std::string_view tag, std::string_view data) {
  size_t i = 0;
  while (i < data.size() && isWS(static_cast<unsigned char>(data[i]))) ++i;
  // One byte more than the tag is required, because the byte after it is checked too.
  if (data.size() - i < tag.size() + 1) return false;
  for (size_t k = 0; k < tag.size(); ++k) {
    unsigned char b = static_cast<unsigned char>(data[i + k]);
    unsigned char t = static_cast<unsigned char>(tag[k]);
    // Clearing bit 0x20 folds lower case to upper: 'h' (0x68) becomes 'H' (0x48). Other tag
    // characters, such as '<' or '1', must match exactly.
    if (t >= 'A' && t <= 'Z') b &= 0xDF;
    if (b != t) return false;
  }
  // Keeps "<B" from matching "<br>", and "<A" from matching "<abbr>".
  return isTT(static_cast<unsigned char>(data[i + tag.size()]));
}

bool hasPrefix(std::string_view data, std::string_view p) {
  return data.starts_with(p);
}

// ISO base media file: an "ftyp" box whose brands include "mp4".
bool matchMP4(std::string_view data) {
  if (data.size() < 12) return false;
  // Goes through unsigned char so that a byte of 0x80 or more is not sign-extended into the higher
  // bits of the size.
  auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(data[i])); };
  uint32_t boxSize = u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3);
  // The whole box must be present, which keeps the reads below inside the data. Bytes 00 00 00 18
  // give a size of 24, so brands are read at offsets 8, 16 and 20.
  if (data.size() < boxSize || boxSize % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  for (uint32_t st = 8; st < boxSize; st += 4) {
    if (st == 12) continue;  // minor version
    if (data.substr(st, 3) == "mp4") return true;
  }
  return false;
}

// Control bytes that do not occur in text. Tab, line feed, form feed, carriage return and escape
// (0x1B) are let through, as are bytes from 0x7F up, so UTF-8 text is not taken for binary.
bool isBinary(unsigned char b) {
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

using namespace std::string_view_literals;

// Tried in order, and the first match wins. Zero mask bytes skip fields that vary, such as the
// four size bytes after "RIFF", so the bytes from offset 8 tell WEBP, AVI and WAVE apart. The sv
// suffix keeps embedded NULs in the length. The literals before "AIFF" and "AVI " are split
// because 'A' is a hex digit and would be read as part of "\x00".
const Masked kMasked[] = {
    {"\xFF\xFF\xFF\xFF\xFF"sv, "%PDF-"sv, false, "application/pdf"},
    {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "%!PS-Adobe-"sv, false, "application/postscript"},
    {"\xFF\xFF\x00\x00"sv, "\xFE\xFF\x00\x00"sv, false, "text/plain; charset=utf-16be"},
    {"\xFF\xFF\x00\x00"sv, "\xFF\xFE\x00\x00"sv, false, "text/plain; charset=utf-16le"},
    {"\xFF\xFF\xFF\x00"sv, "\xEF\xBB\xBF\x00"sv, false, "text/plain; charset=utf-8"},
    {"\xFF\xFF\xFF\xFF"sv, "\x00\x00\x01\x00"sv, false, "image/x-icon"},
    {"\xFF\xFF\xFF\xFF"sv, "\x00\x00\x02\x00"sv, false, "image/x-icon"},
    {"\xFF\xFF"sv, "BM"sv, false, "image/bmp"},
    {"\xFF\xFF\xFF\xFF\xFF\xFF"sv, "GIF87a"sv, false, "image/gif"},
    {"\xFF\xFF\xFF\xFF\xFF\xFF"sv, "GIF89a"sv, false, "image/gif"},
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WEBPVP"sv, false, "image/webp"},
    {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "\x89PNG\x0D\x0A\x1A\x0A"sv, false, "image/png"},
    {"\xFF\xFF\xFF"sv, "\xFF\xD8\xFF"sv, false, "image/jpeg"},
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "FORM\x00\x00\x00\x00"
     "AIFF"sv,
     false, "audio/aiff"},
    {"\xFF\xFF\xFF"sv, "ID3"sv, false, "audio/mpeg"},
    {"\xFF\xFF\xFF\xFF\xFF"sv, "OggS\x00"sv, false, "application/ogg"},
    {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "MThd\x00\x00\x00\x06"sv, false, "audio/midi"},
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
     "RIFF\x00\x00\x00\x00"
     "AVI "sv,
     false, "video/avi"},
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WAVE"sv, false, "audio/wave"},
    {"\xFF\xFF\xFF\xFF"sv, "\x1A\x45\xDF\xA3"sv, false, "video/webm"},
    {"\xFF\xFF\xFF\xFF"sv, "\x00\x01\x00\x00"sv, false, "font/ttf"},
    {"\xFF\xFF\xFF\xFF"sv, "OTTO"sv, false, "font/otf"},
    {"\xFF\xFF\xFF\xFF"sv, "ttcf"sv, false, "font/collection"},
    {"\xFF\xFF\xFF\xFF"sv, "wOFF"sv, false, "font/woff"},
    {"\xFF\xFF\xFF\xFF"sv, "wOF2"sv, false, "font/woff2"},
    {"\xFF\xFF\xFF"sv, "\x1F\x8B\x08"sv, false, "application/x-gzip"},
    {"\xFF\xFF\xFF\xFF"sv, "PK\x03\x04"sv, false, "application/zip"},
    {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "Rar!\x1A\x07\x00"sv, false, "application/x-rar-compressed"},
    {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "Rar!\x1A\x07\x01\x00"sv, false, "application/x-rar-compressed"},
    {"\xFF\xFF\xFF\xFF"sv, "\x00\x61\x73\x6D"sv, false, "application/wasm"},
};

// Letters must be upper case here, since matchHTML folds the data and not the tag.
constexpr std::array<std::string_view, 17> kHTMLTags = {
    "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
    "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};

}  // namespace

// Markup is tried first, then the fixed signatures, then the two formats that need their own test;
// the scan for binary bytes is the fallback and must stay last, as many of the signatures contain
// such bytes.
std::string DetectContentType(std::string_view data) {
  if (data.size() > kSniffLen) data = data.substr(0, kSniffLen);
  for (auto tag : kHTMLTags)
    if (matchHTML(tag, data)) return "text/html; charset=utf-8";
  {
    size_t i = 0;
    while (i < data.size() && isWS(static_cast<unsigned char>(data[i]))) ++i;
    if (hasPrefix(data.substr(i), "<?xml")) return "text/xml; charset=utf-8";
  }
  for (const auto& m : kMasked)
    if (matchMasked(m, data)) return m.type;
  // The size test comes first because substr throws when its start lies past the end.
  if (data.size() >= 36 && data.substr(34, 2) == "LP") return "application/vnd.ms-fontobject";
  if (matchMP4(data)) return "video/mp4";
  // One binary byte decides. Empty data skips the loop and comes out as text.
  for (unsigned char b : data)
    if (isBinary(b)) return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

}  // namespace kyn::attachments
