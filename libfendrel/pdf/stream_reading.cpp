#include "pdf/stream_reading.hpp"

#include <algorithm>
#include <optional>

#include <Object.h>
#include <Stream.h>
#include <zlib.h>

namespace libfendrel::pdf {
namespace {

// What the reading wants of the bytes read: up to `limit` of them counted, and kept
// while they are no more than `keep_limit`.
class Taking {
public:
    Taking(std::size_t limit, std::vector<char>* kept, std::size_t keep_limit)
        : limit_(limit), kept_(kept), keep_limit_(keep_limit) {}

    std::size_t room() const { return limit_ - read_; }
    // Room for about `n` bytes kept, taken at once: grown as they come, a large
    // stream's bytes would be moved and their memory given back to the system at
    // each step.
    void expect(std::size_t n) {
        if (kept_ && kept_->empty()) kept_->reserve(std::min(n, keep_limit_));  // no less than it has
    }
    void take(const unsigned char* bytes, std::size_t n) {
        read_ += n;
        if (kept_ && read_ <= keep_limit_) {
            const auto* from = reinterpret_cast<const char*>(bytes);  // copied as a block, not byte by byte
            kept_->insert(kept_->end(), from, from + n);
        } else if (kept_ && !kept_->empty()) {
            std::vector<char>().swap(*kept_);
        }
    }
    std::size_t read() const { return read_; }
    void undo() {
        read_ = 0;
        if (kept_) kept_->clear();
    }

private:
    std::size_t limit_;
    std::vector<char>* kept_;
    std::size_t keep_limit_;
    std::size_t read_ = 0;
};

// A stream of the document's own bytes under one FlateDecode filter without a
// predictor (most font files, forms and pages): those bytes, else null.
Stream* deflated_bytes(Stream& str) {
    if (str.getKind() != strFlate) return nullptr;
    Stream* raw = str.getNextStream();
    // Bytes in memory only: a stream decrypted, or an inline image's data within its
    // page's content, is read as the reading library reads it.
    if (raw == nullptr || raw != static_cast<Stream*>(str.getBaseStream()) ||
        dynamic_cast<BaseMemStream<const char>*>(raw) == nullptr)
        return nullptr;
    Dict* dict = str.getDict();
    if (dict == nullptr) return nullptr;
    Object parms = dict->lookup("DecodeParms");
    if (parms.isNull()) parms = dict->lookup("DP");
    if (parms.isArray()) parms = parms.arrayGetLength() == 1 ? parms.arrayGet(0) : Object(objError);
    if (parms.isDict()) {
        const Object predictor = parms.dictLookup("Predictor");
        if (predictor.isInt() && predictor.getInt() == 1) return raw;
        return predictor.isNull() ? raw : nullptr;
    }
    return parms.isNull() ? raw : nullptr;
}

// Inflates `raw` with zlib, as far as `taking` has room: whether the bytes taken are
// those the reading library's own decoder gives. Where the data is not a whole and
// sound deflate stream before that, nothing is taken and the library's decoder, which
// may read some of such data, reads it instead.
bool inflate_fast(Stream& raw, Taking& taking) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    // The reading library's decoder passes over the data's checksum: neither is it
    // computed here, so data whose checksum is wrong reads as there too.
    inflateValidate(&z, 0);
    // Deflated page content and font programs commonly inflate to a few times their size.
    constexpr std::size_t kExpectedRatio = 4;
    taking.expect(static_cast<std::size_t>(std::max<Goffset>(static_cast<BaseStream*>(&raw)->getLength(), 0)) *
                  kExpectedRatio);
    // Small: the parse's threads are new to each document, and every page of stack a
    // thread touches first costs it a fault.
    unsigned char in[4096], out[16384];
    raw.reset();
    int status = Z_OK;
    bool input_ended = false;
    while (taking.room() > 0 && status != Z_STREAM_END) {
        if (z.avail_in == 0 && !input_ended) {
            const int n = raw.doGetChars(static_cast<int>(sizeof in), in);
            if (n <= 0) input_ended = true;
            z.next_in = in;
            z.avail_in = static_cast<uInt>(std::max(n, 0));
        }
        const auto room = static_cast<uInt>(std::min<std::size_t>(sizeof out, taking.room()));
        z.next_out = out;
        z.avail_out = room;
        status = inflate(&z, Z_NO_FLUSH);
        if (status == Z_OK || status == Z_STREAM_END) {
            taking.take(out, room - z.avail_out);
        } else if (status != Z_BUF_ERROR || input_ended) {
            break;  // damaged, cut short, or wanting a dictionary
        }
    }
    inflateEnd(&z);
    raw.close();
    if (status == Z_STREAM_END || taking.room() == 0) return true;
    taking.undo();
    return false;
}

}  // namespace

std::optional<std::vector<char>> inflated_whole(Stream& str, std::size_t limit, std::vector<char> into) {
    Stream* raw = deflated_bytes(str);
    if (raw == nullptr) return std::nullopt;
    std::vector<char> bytes = std::move(into);
    bytes.clear();
    Taking taking(limit + 1, &bytes, limit);
    if (!inflate_fast(*raw, taking) || taking.read() > limit) return std::nullopt;
    return bytes;
}

std::size_t read_through(Stream& str, std::size_t limit, std::vector<char>* kept, std::size_t keep_limit) {
    Taking taking(limit, kept, keep_limit);
    if (Stream* raw = deflated_bytes(str); raw != nullptr && inflate_fast(*raw, taking)) return taking.read();
    str.reset();
    unsigned char buffer[16384];
    while (taking.room() > 0) {
        const int n = str.doGetChars(static_cast<int>(std::min<std::size_t>(taking.room(), sizeof buffer)), buffer);
        if (n <= 0) break;
        taking.take(buffer, static_cast<std::size_t>(n));
    }
    str.close();
    return taking.read();
}

}  // namespace libfendrel::pdf
