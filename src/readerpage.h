// The reader page's translator: each line of the log as a <div> of its own,
// with its number, the speaking nick in its colour, the addresses as links
// and the formatting codes as mIRC spans. It reads the raw bytes itself, as
// the run's driver does for the classic page, and keeps only the line being
// read, so that memory stays flat however long a line is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "blockio.h"
#include "charset.h"
#include "codes/mirc.h"
#include "codes/translator.h"
#include "options.h"
#include "reader.h"

namespace korvane {

class ReaderTranslator final : public Translator {
  public:
    // The codes the log is read with; the UTF-8 repair and escaping where
    // the page is UTF-8.
    ReaderTranslator(TextWriter& page, CodeSet codes, bool utf8);

    Taken translate(std::string_view raw, std::size_t maxLines) override;
    void finish() override;

  private:
    // What is held of a line at most. A long line is written in pieces of
    // about this size; only a possible address (up to kMaxLinkLength) and a
    // little context for it stay held between them.
    static constexpr std::size_t kHold = 8 * 1024;
    // The bytes kept before an address candidate, so that findLink() can
    // tell whether it starts a word: a colour code with its longest colours.
    static constexpr std::size_t kContext = 16;
    static_assert(kHold >= kLineLookahead && kHold > kMaxLinkLength + 1 + kContext + 1024);

    void append(const char* data, std::size_t size);
    // Writes the whole line [line, line + size) as it stands in the raw bytes.
    void writeLine(const char* line, std::size_t size);
    // Writes what can be written of the line held: all of it when `complete`.
    void pump(bool complete);
    void startLine(bool complete);
    // Writes held bytes [done_, upTo), no line end among them.
    void writeUpTo(std::size_t upTo);
    void closeLine();

    void writeRaw(std::string_view raw);
    void writeText(std::string_view run);
    void writeCode(char c);
    void writeEscaped(const char* data, std::size_t size);
    void interruptRepair();
    void endInline();

    TextWriter& page_;
    const CodeSet codes_;
    const bool utf8_;
    MircCodes mirc_;
    Utf8Repair repair_;
    NickColours nicks_;
    // The classic set's red, mapped onto a mIRC colour.
    bool red_ = false;

    // The line held: bytes [0, size_) of data_, the line's bytes from
    // offset_ on; those before done_ are written. data_ is buf_, or the raw
    // bytes themselves while a whole line that stands in them is written.
    std::array<char, kHold> buf_{};
    const char* data_ = buf_.data();
    std::size_t size_ = 0;
    std::size_t done_ = 0;
    std::size_t offset_ = 0;
    bool started_ = false;  // the line's start is written
    // The colour of the speaking nick over [nickBegin_, nickEnd_) of the line;
    // none where nickEnd_ is 0. Addresses are looked for from linkFrom_ on.
    std::size_t nickBegin_ = 0;
    std::size_t nickEnd_ = 0;
    unsigned nickColour_ = 0;
    bool inNick_ = false;
    std::size_t linkFrom_ = 0;

    std::uint64_t lineNumber_ = 1;
    bool openLine_ = false;
    bool ended_ = false;
    bool finished_ = false;
};

}  // namespace korvane
