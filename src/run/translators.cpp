// The translators' factory (translators.h): what each page kind is made with.
#include "run/translators.h"

#include "codes/classic.h"
#include "codes/iso2022.h"
#include "codes/mirc.h"
#include "page/nickchanges.h"
#include "page/readerpage.h"

namespace korvane {

// The page kind is tested before the charset, so a reader page gets the reader translator even
// where the charset is ISO-2022-JP.
std::unique_ptr<Translator> Translators::make(TextWriter& page) const {
    if (options_.page == PageKind::Reader) {
        return makeReaderTranslator(options_, page);
    }
    // Must match the same spelling as splits() does, or a log whose shifts run across lines could
    // be cut into blocks.
    if (options_.charset == "iso-2022-jp") {
        if (options_.codes == CodeSet::Mirc) {
            return std::make_unique<Driver<Iso2022Codes<MircCodes>>>(page, false);
        }
        return std::make_unique<Driver<Iso2022Codes<ClassicCodes>>>(page, false);
    }
    return makeTranslator(options_.codes, options_.repairUtf8(), page);
}

std::unique_ptr<Translator> Translators::makeForBlocks(TextWriter& page) const {
    if (options_.page == PageKind::Reader) {
        auto reader = makeReaderTranslator(options_, page);
        reader->reserveColours();
        return reader;
    }
    return make(page);
}

// Null for every page but the reader's, so a caller must test the result before using it.
std::unique_ptr<AheadScan> Translators::makeAheadScan() const {
    if (options_.page == PageKind::Reader) {
        return std::make_unique<NickChangeScan>(options_.format.value_or(LogFormat::Generic));
    }
    return nullptr;
}

PageWeight Translators::weight() const {
    if (options_.page == PageKind::Reader) {
        return PageWeight::Reader;
    }
    // Classic codes with the repair weigh Coded, as do mIRC codes without it; the charset itself
    // is not looked at here.
    return options_.codes == CodeSet::Classic && !options_.repairUtf8() ? PageWeight::Plain
                                                                        : PageWeight::Coded;
}

}  // namespace korvane
