#include "pdf/bounded_content.hpp"

#include <cstdio>

#include <Array.h>
#include <Stream.h>

namespace libfendrel::pdf {
namespace {

// One content stream read through the page's budget.
class BoundedStream final : public Stream {
public:
    BoundedStream(Object inner, ContentBudget& budget)
        : inner_(std::move(inner)), str_(inner_.getStream()), budget_(budget) {}

    StreamKind getKind() const override { return strWeird; }
    void reset() override { str_->reset(); }
    void close() override { str_->close(); }
    int getChar() override {
        if (spent()) return EOF;
        const int c = str_->getChar();
        if (c != EOF) --budget_.left;
        return c;
    }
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

    Object inner_;  // owns str_
    Stream* str_;
    ContentBudget& budget_;
};

Object bounded(Object stream, ContentBudget& budget) {
    return Object(static_cast<Stream*>(new BoundedStream(std::move(stream), budget)));
}

}  // namespace

Object bounded_content(Object contents, XRef* xref, ContentBudget& budget) {
    if (contents.isStream()) return bounded(std::move(contents), budget);
    if (!contents.isArray()) return contents;
    auto* streams = new Array(xref);
    for (int i = 0; i < contents.arrayGetLength(); ++i) {
        Object item = contents.arrayGet(i);
        streams->add(item.isStream() ? bounded(std::move(item), budget) : std::move(item));
    }
    return Object(streams);
}

}  // namespace libfendrel::pdf
