#include "pdf/bounded_content.hpp"

#include <array>
#include <cstdio>
#include <vector>

#include <Array.h>
#include <Stream.h>

#include "pdf/glyph_collector.hpp"
#include "pdf/kept_room.hpp"
#include "pdf/stream_reading.hpp"

namespace libfendrel::pdf {
namespace {

// What each byte is to the content's tokens, looked up once per byte read: white
// space and delimiters end a token; the other marks name the bytes that can change
// what the filter below follows, in text and in a string.
constexpr unsigned char kWhite = 1, kDelimiter = 2, kTokenEnd = kWhite | kDelimiter;
constexpr unsigned char kOperatorMark = 4, kStringMark = 8;
constexpr std::array<unsigned char, 256> kByteKinds = [] {
    std::array<unsigned char, 256> kinds{};
    for (unsigned char c : {' ', '\t', '\r', '\n', '\f', '\0'}) kinds[c] = kWhite;
    for (unsigned char c : {'(', ')', '<', '>', '[', ']', '{', '}', '/', '%'}) kinds[c] = kDelimiter;
    for (unsigned char c : {'D', 'q', 'Q'}) kinds[c] |= kOperatorMark;
    for (unsigned char c : {'\\', '(', ')'}) kinds[c] |= kStringMark;
    return kinds;
}();

bool is_white(int c) { return c != EOF && (kByteKinds[static_cast<unsigned char>(c)] & kWhite) != 0; }
bool ends_token(int c) { return c == EOF || (kByteKinds[static_cast<unsigned char>(c)] & kTokenEnd) != 0; }

// Follows a content stream's tokens as its bytes go by, far enough to tell its save
// and restore operators: strings and comments are passed over, and an inline image's
// data up to its end marker.
class NestingFilter {
public:
    explicit NestingFilter(ContentBudget& budget) : budget_(budget) {}

    // Whether `c`, the byte read, goes to the content reader as it is with nothing
    // more to follow than the token it extends. Most bytes are the letters and digits
    // of operators and operands, or a string's text: this is all that is asked of them.
    bool passes_plainly(int c) {
        const unsigned char kind = kByteKinds[static_cast<unsigned char>(c)];
        if (state_ == State::Text) {
            if (kind == 0) {
                previous_ = c;
                token_is_two_ = !in_token_;
                in_token_ = true;
                return true;
            }
            if (kind == kWhite) {  // ends the token, if there was one
                previous_ = c;
                token_is_two_ = false;
                in_token_ = false;
                return true;
            }
            return false;
        }
        if (state_ == State::String && (kind & kStringMark) == 0 && !escaped_) {
            previous_ = c;
            return true;
        }
        return false;
    }

    // `c`, a byte read that does not pass plainly, as the content reader gets it;
    // `look()` gives the byte after it, asked only where it decides.
    template <typename Look>
    int pass_marked(int c, const Look& look) {
        const int before = previous_;
        previous_ = c;
        switch (state_) {
            case State::String:
                if (escaped_) escaped_ = false;
                else if (c == '\\') escaped_ = true;
                else if (c == '(') ++string_depth_;
                else if (c == ')' && --string_depth_ == 0) state_ = State::Text;
                return c;
            case State::Comment:
                if (c == '\r' || c == '\n') state_ = State::Text;
                return c;
            case State::Image:
                if (c == 'I' && before == 'E' && image_white_ && ends_token(look())) state_ = State::Text;
                image_white_ = c == 'E' ? is_white(before) : image_white_ && c == 'I';
                return c;
            case State::Text:
                break;
        }
        const bool token_start = !in_token_;
        in_token_ = !ends_token(c) || c == '/';
        if (c == '(') {
            state_ = State::String;
            string_depth_ = 1;
        } else if (c == '%') {
            state_ = State::Comment;
        } else if (c == 'D' && before == 'I' && token_is_two_ && ends_token(look())) {
            state_ = State::Image;  // "ID": the image's data follows
            image_white_ = false;
        }
        token_is_two_ = token_start && in_token_;
        if (!token_start || (c != 'q' && c != 'Q') || !ends_token(look())) return c;
        if (c == 'q') return save();
        if (c == 'Q') return restore();
        return c;
    }

private:
    enum class State { Text, String, Comment, Image };

    int save() {
        if (budget_.nesting < kMaxPageNesting) {
            ++budget_.nesting;
            return 'q';
        }
        ++budget_.unkept;
        budget_.nesting_passed = true;
        return ' ';
    }
    int restore() {
        if (budget_.unkept > 0) {
            --budget_.unkept;
            return ' ';
        }
        if (budget_.nesting > 0) --budget_.nesting;
        return 'Q';
    }

    ContentBudget& budget_;
    State state_ = State::Text;
    int previous_ = ' ';
    bool in_token_ = false;
    bool token_is_two_ = false;  // the token so far is one byte long ("I" of "ID")
    bool escaped_ = false;
    bool image_white_ = false;  // white space, then "E" (and "I") read in an image's data
    int string_depth_ = 0;
};

// What the content streams of one page may hold inflated ahead of their reading: the
// content of a page of text takes some tens of kilobytes.
constexpr std::size_t kInflatedAhead = 4u << 20;

// The room of content inflated ahead, kept for the next pages: the streams a parse's
// threads read at once with their forms, a megabyte each thread.
KeptRoom<char>& spare_room() {
    static KeptRoom<char> room(16, 1u << 20, 4u << 20);
    return room;
}

// The stream as it is read: its data inflated ahead, in `bytes`, when `ahead` has room
// for it (spent by what it takes; `in_memory` then tells so), else the stream itself.
Object read_ahead(Object stream, XRef* xref, std::vector<char>& bytes, std::size_t& ahead, bool& in_memory) {
    auto inflated = inflated_whole(*stream.getStream(), ahead, spare_room().take());
    in_memory = inflated.has_value();
    if (!inflated) return stream;
    bytes = std::move(*inflated);
    ahead -= bytes.size();
    Dict* dict = stream.streamGetDict()->copy(xref);
    dict->remove("Filter");
    dict->remove("DecodeParms");
    return Object(static_cast<Stream*>(
        new MemStream(bytes.data(), 0, static_cast<Goffset>(bytes.size()), Object(dict))));
}

// One content stream read through the page's budget. Data inflated ahead is read
// straight from its bytes, as a memory stream over them would give it: each byte
// of a page's content passes here.
class BoundedStream final : public Stream {
public:
    BoundedStream(Object inner, XRef* xref, ContentBudget& budget, std::size_t& ahead)
        : inner_(read_ahead(std::move(inner), xref, bytes_, ahead, in_memory_)), str_(inner_.getStream()),
          budget_(budget), nesting_(budget) {
        reset_memory();
    }
    ~BoundedStream() override { spare_room().give(std::move(bytes_)); }
    BoundedStream(const BoundedStream&) = delete;
    BoundedStream& operator=(const BoundedStream&) = delete;

    StreamKind getKind() const override { return strWeird; }
    void reset() override {
        reset_memory();
        str_->reset();
    }
    void close() override { str_->close(); }
    // Nearly every byte of a page is read by the first branch, kept small: the rest
    // is out of its way.
    int getChar() override {
        if (next_ < end_ && budget_.left > 0) {  // data inflated ahead, within the budget
            const int c = static_cast<unsigned char>(*next_++);
            --budget_.left;
            return nesting_.passes_plainly(c) ? c : pass_marked(c);
        }
        return get_past_memory();
    }
    // The content reader takes each byte by getChar: a byte only looked at is given
    // as it stands.
    int lookChar() override { return spent() ? EOF : look(); }
    int getUnfilteredChar() override { return in_memory_ ? take() : str_->getUnfilteredChar(); }
    void unfilteredReset() override {
        reset_memory();
        str_->unfilteredReset();
    }
    Goffset getPos() override { return in_memory_ ? static_cast<Goffset>(next_ - bytes_.data()) : str_->getPos(); }
    void setPos(Goffset pos, int dir) override {
        str_->setPos(pos, dir);
        if (in_memory_) next_ = bytes_.data() + str_->getPos();
    }
    bool isBinary(bool last) const override { return str_->isBinary(last); }
    BaseStream* getBaseStream() override { return str_->getBaseStream(); }
    Stream* getUndecodedStream() override { return str_->getUndecodedStream(); }
    Dict* getDict() override { return str_->getDict(); }
    Object* getDictObject() override { return str_->getDictObject(); }
    Stream* getNextStream() const override { return str_; }

private:
    void reset_memory() {
        next_ = bytes_.data();
        end_ = next_ + bytes_.size();
    }
    int take() {
        if (!in_memory_) return str_->getChar();
        return next_ < end_ ? static_cast<unsigned char>(*next_++) : EOF;
    }
    int look() const {
        if (!in_memory_) return str_->lookChar();
        return next_ < end_ ? static_cast<unsigned char>(*next_) : EOF;
    }
    [[gnu::noinline]] int pass_marked(int c) {
        return nesting_.pass_marked(c, [this] { return look(); });
    }
    [[gnu::noinline]] int get_past_memory() {
        if (spent()) return EOF;
        const int c = take();
        if (c == EOF) return c;
        --budget_.left;
        return nesting_.passes_plainly(c) ? c : pass_marked(c);
    }
    bool spent() {
        if (budget_.left > 0) return false;
        if (look() != EOF) budget_.exhausted = true;
        return true;
    }

    std::vector<char> bytes_;  // the data inflated ahead, if it was
    bool in_memory_ = false;
    const char* next_ = nullptr;  // the next byte of bytes_ read, and their end
    const char* end_ = nullptr;
    Object inner_;             // owns str_
    Stream* str_;
    ContentBudget& budget_;
    NestingFilter nesting_;
};

Object bounded(Object stream, XRef* xref, ContentBudget& budget, std::size_t& ahead) {
    return Object(static_cast<Stream*>(new BoundedStream(std::move(stream), xref, budget, ahead)));
}

}  // namespace

Object bounded_content(Object contents, XRef* xref, ContentBudget& budget) {
    std::size_t ahead = kInflatedAhead;
    if (contents.isStream()) return bounded(std::move(contents), xref, budget, ahead);
    if (!contents.isArray()) return contents;
    auto* streams = new Array(xref);
    for (int i = 0; i < contents.arrayGetLength(); ++i) {
        Object item = contents.arrayGet(i);
        streams->add(item.isStream() ? bounded(std::move(item), xref, budget, ahead) : std::move(item));
    }
    return Object(streams);
}

}  // namespace libfendrel::pdf
