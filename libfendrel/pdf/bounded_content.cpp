#include "pdf/bounded_content.hpp"

#include <cstdio>
#include <vector>

#include <Array.h>
#include <Stream.h>

#include "pdf/glyph_collector.hpp"
#include "pdf/stream_reading.hpp"

namespace libfendrel::pdf {
namespace {

bool is_white(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == 0; }
bool is_delimiter(int c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
           c == '/' || c == '%';
}
bool ends_token(int c) { return c == EOF || is_white(c) || is_delimiter(c); }

// Follows a content stream's tokens as its bytes go by, far enough to tell its save
// and restore operators: strings and comments are passed over, and an inline image's
// data up to its end marker.
class NestingFilter {
public:
    explicit NestingFilter(ContentBudget& budget) : budget_(budget) {}

    // `c`, the byte read, as the content reader gets it; `next` is the byte after it.
    int pass(int c, int next) {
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
                if (c == 'I' && before == 'E' && image_white_ && ends_token(next)) state_ = State::Text;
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
        } else if (c == 'D' && before == 'I' && token_is_two_ && ends_token(next)) {
            state_ = State::Image;  // "ID": the image's data follows
            image_white_ = false;
        }
        token_is_two_ = token_start && in_token_;
        if (!token_start || !ends_token(next)) return c;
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

// The stream as it is read: its data inflated ahead, in `bytes`, when `ahead` has room
// for it (spent by what it takes), else the stream itself.
Object read_ahead(Object stream, XRef* xref, std::vector<char>& bytes, std::size_t& ahead) {
    auto inflated = inflated_whole(*stream.getStream(), ahead);
    if (!inflated) return stream;
    bytes = std::move(*inflated);
    ahead -= bytes.size();
    Dict* dict = stream.streamGetDict()->copy(xref);
    dict->remove("Filter");
    dict->remove("DecodeParms");
    return Object(static_cast<Stream*>(
        new MemStream(bytes.data(), 0, static_cast<Goffset>(bytes.size()), Object(dict))));
}

// One content stream read through the page's budget.
class BoundedStream final : public Stream {
public:
    BoundedStream(Object inner, XRef* xref, ContentBudget& budget, std::size_t& ahead)
        : inner_(read_ahead(std::move(inner), xref, bytes_, ahead)), str_(inner_.getStream()), budget_(budget),
          nesting_(budget) {}

    StreamKind getKind() const override { return strWeird; }
    void reset() override { str_->reset(); }
    void close() override { str_->close(); }
    int getChar() override {
        if (spent()) return EOF;
        const int c = str_->getChar();
        if (c == EOF) return c;
        --budget_.left;
        return nesting_.pass(c, str_->lookChar());
    }
    // The content reader takes each byte by getChar: a byte only looked at is given
    // as it stands.
    int lookChar() override { return spent() ? EOF : str_->lookChar(); }
    int getUnfilteredChar() override { return str_->getUnfilteredChar(); }
    void unfilteredReset() override { str_->unfilteredReset(); }
    Goffset getPos() override { return str_->getPos(); }
    void setPos(Goffset pos, int dir) override { str_->setPos(pos, dir); }
    bool isBinary(bool last) const override { return str_->isBinary(last); }
    BaseStream* getBaseStream() override { return str_->getBaseStream(); }
    Stream* getUndecodedStream() override { return str_->getUndecodedStream(); }
    Dict* getDict() override { return str_->getDict(); }
    Object* getDictObject() override { return str_->getDictObject(); }
    Stream* getNextStream() const override { return str_; }

private:
    bool spent() {
        if (budget_.left > 0) return false;
        if (str_->lookChar() != EOF) budget_.exhausted = true;
        return true;
    }

    std::vector<char> bytes_;  // the data inflated ahead, if it was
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
