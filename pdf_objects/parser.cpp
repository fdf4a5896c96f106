/*
 * Builds PDF values from lexer tokens without recursion. Tokens pass through a ring of lookahead
 * slots that peek fills, drop consumes and seek empties, while parseObject keeps half-built arrays
 * and dictionaries on frames_. A closed dictionary goes through finishDictionary, which makes it a
 * stream when that keyword follows and finds the end of the data from the declared length or by
 * searching for the end keyword. Stream data cannot be tokenized, so that step discards the
 * lookahead and places the lexer by hand.
 */
#include "pdf_objects/parser.h"

#include <algorithm>
#include <utility>

#include "pdf_objects/exceptions.h"

namespace pdf {

namespace {

// Comparing this integer code spares parseObject a text comparison when it looks for the end of a
// reference.
constexpr std::int64_t kKeywordR = keywordCodeOf("R");
constexpr std::string_view kEndstream = "endstream";

// The type test matters: a name token can carry the same text as a keyword.
bool isKeyword(const CosTokenBuffer& token, std::string_view text) {
    return token.type == CosTokenType::keyword && token.textValue() == text;
}

std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

}  // namespace

std::size_t CosKeywordPositions::find(std::size_t from, std::size_t limit) {
    const std::size_t length = keyword_.size();
    for (;;) {
        // The binary search relies on found_ being sorted, which holds because scanning moves
        // forward and appends.
        auto at = std::lower_bound(found_.begin(), found_.end(), from);
        // Subtracting instead of adding keeps the test free of overflow. For a 9-byte keyword
        // found at 100, a limit of 109 accepts it and 108 does not. Later occurrences end further
        // on, so npos is final here.
        if (at != found_.end()) return *at <= limit && length <= limit - *at ? *at : ByteView::npos;
        if (scannedTo_ >= bytes_.size()) return ByteView::npos;
        // The next occurrence is not known yet: read on from where the last search
        // stopped, so that no byte is read twice.
        const std::size_t next = bytes_.find(keyword_, scannedTo_);
        if (next == ByteView::npos) {
            scannedTo_ = bytes_.size();
        } else {
            found_.push_back(next);
            // Resuming one byte after the start, not after the whole keyword, also catches
            // overlapping occurrences.
            scannedTo_ = next + 1;
        }
    }
}

// bytes_ is declared before lexer_, so it is already filled when the lexer takes its view. The
// default limit is the largest size_t, which min cuts down to the buffer's size. The ring's size
// must stay a power of two, since indices wrap by masking with size - 1; it starts at 4 and
// doubles.
CosParser::CosParser(SharedBytes bytes, CosParserOptions options)
    : bytes_(std::move(bytes)),
      lexer_(bytes_.view().sub(0, std::min(options.limit, bytes_.size())), options.offset),
      resolver_(std::move(options.resolver)),
      limits_(options.limits),
      endstreams_(options.endstreams),
      ring_(4) {}

// ---- tokens ----------------------------------------------------------------------

const CosTokenBuffer& CosParser::peek(std::size_t n) {
    while (count_ <= n) {
        if (count_ == ring_.size()) {
            // Keep the queue in order from index 0 in a ring twice as large.
            std::vector<CosTokenBuffer> larger(ring_.size() * 2);
            // With 4 slots and head_ at 3, the tokens sit in slots 3, 0, 1, 2 and move to 0, 1, 2,
            // 3. References to the old slots dangle afterwards.
            for (std::size_t i = 0; i < count_; ++i) larger[i] = std::move(ring_[(head_ + i) & (ring_.size() - 1)]);
            ring_ = std::move(larger);
            head_ = 0;
        }
        // The token is counted after the lexer has filled its slot, so an exception from the lexer
        // adds nothing to the queue.
        lexer_.nextToken(ring_[(head_ + count_) & (ring_.size() - 1)]);
        ++count_;
    }
    return ring_[(head_ + n) & (ring_.size() - 1)];
}

// Gives write access to the next token, so that parseObject and nextToken can move its payload out
// instead of copying it.
CosTokenBuffer& CosParser::front() {
    peek(0);
    return ring_[head_];
}

// Needs a token in the queue, or count_ would wrap around. The slot keeps its contents until the
// lexer refills it.
void CosParser::drop() {
    head_ = (head_ + 1) & (ring_.size() - 1);
    --count_;
}

const CosTokenBuffer& CosParser::peekToken(std::size_t n) {
    return peek(n);
}

CosToken CosParser::nextToken() {
    CosTokenBuffer& slot = front();
    // Moves just the CosToken part out of the slot; the buffer itself stays in the ring for reuse.
    CosToken token(std::move(static_cast<CosToken&>(slot)));
    // A fast-path real carries its number outside the value; give it a value.
    if (token.type == CosTokenType::real && !token.hasValue()) token.value = token.realNumber();
    drop();
    return token;
}

// The queued tokens were read from the old position, so they must go before the lexer moves.
void CosParser::seek(std::int64_t position) {
    head_ = 0;
    count_ = 0;
    lexer_.offset = position;
}

std::int64_t CosParser::position() const {
    // The lexer is already past any token read ahead, so the oldest queued token tells the
    // position.
    return count_ ? ring_[head_].offset : lexer_.offset;
}

std::int64_t CosParser::expectInteger() {
    const CosTokenBuffer& token = peek(0);
    if (token.type != CosTokenType::integer)
        throw CosParseException("expected integer, found " + token.toString(), token.offset);
    const std::int64_t value = token.integerValue();
    drop();
    return value;
}

CosToken CosParser::expectKeyword(std::string_view keyword) {
    const CosTokenBuffer& token = peek(0);
    // On a mismatch the token stays in the queue, so a caller that catches the exception can still
    // look at it.
    if (!isKeyword(token, keyword))
        throw CosParseException("expected " + quoted(keyword) + ", found " + token.toString(), token.offset);
    return nextToken();
}

// ---- objects ---------------------------------------------------------------------

void CosParser::openFrame(Frame frame, std::int64_t at, std::size_t base) {
    // Counts the frames of the current parseObject call alone. With a limit of 512, the 513th
    // container open at once is refused.
    if (frames_.size() - base >= limits_.maxNestingDepth)
        throw CosParseException("nesting deeper than " + std::to_string(limits_.maxNestingDepth) + " levels", at);
    frames_.push_back(std::move(frame));
}

// The outer loop reads the start of a value; the inner loop stores finished values and closes
// containers. For "[1 [2]]" the inner loop closes both arrays in a row without returning to the
// outer one.
CosObject CosParser::parseObject() {
    // Frames above base are this call's; a failure drops them so that the parser
    // stays usable after a seek.
    const std::size_t base = frames_.size();
    struct Unwind {
        std::vector<Frame>& frames;
        std::size_t base;
        // Runs on a normal return too, where the frames are already back at base and nothing is
        // erased.
        ~Unwind() { frames.erase(frames.begin() + static_cast<std::ptrdiff_t>(base), frames.end()); }
    } unwind{frames_, base};

    CosObject value;
    for (;;) {
        // A value starts at the next token: either it is complete after its tokens,
        // or it opens a container whose items follow.
        bool complete = true;
        CosTokenBuffer& token = front();
        const std::int64_t at = token.offset;
        switch (token.type) {
            case CosTokenType::integer: {
                // Copied before looking ahead, because peek may grow the ring and leave token
                // dangling.
                const std::int64_t first = token.integerValue();
                // "12 0 R" is a reference, but "12 0 5" is three integers. In the second case one
                // token is dropped below and the other two stay queued for the next rounds.
                if (peek(1).type == CosTokenType::integer) {
                    const CosTokenBuffer& third = peek(2);
                    if (third.type == CosTokenType::keyword && third.keywordCode == kKeywordR) {
                        const std::int64_t second = peek(1).integerValue();
                        drop();
                        drop();
                        drop();
                        value = CosReference{first, second};
                        break;
                    }
                }
                drop();
                value = CosInteger{first};
                break;
            }
            case CosTokenType::real:
                value = CosReal{token.realNumber()};
                drop();
                break;
            case CosTokenType::string:
            case CosTokenType::hexString: {
                const bool isHex = token.type == CosTokenType::hexString;
                Bytes bytes;
                // A token that holds no Bytes yields an empty string.
                if (auto* held = std::get_if<Bytes>(&token.value)) bytes = std::move(*held);
                value = CosString(std::move(bytes), isHex);
                drop();
                break;
            }
            case CosTokenType::name:
                value = CosName(token.textValue());
                drop();
                break;
            case CosTokenType::keyword: {
                const std::string_view text = token.textValue();
                if (text == "true" || text == "false") {
                    value = CosBoolean{text == "true"};
                } else if (text == "null") {
                    value = CosNull{};
                } else {
                    // A lone R or an "endobj" in place of a value ends up here.
                    throw CosParseException("unexpected keyword " + quoted(text), at);
                }
                drop();
                break;
            }
            case CosTokenType::arrayOpen:
                drop();
                openFrame(Frame{CosArray(), {}}, at, base);
                complete = false;
                break;
            case CosTokenType::dictOpen:
                drop();
                openFrame(Frame{CosDictionary(), {}}, at, base);
                complete = false;
                break;
            case CosTokenType::arrayClose:
            case CosTokenType::dictClose:
                throw CosParseException("unexpected token " + token.toString(), at);
            case CosTokenType::eof:
                throw CosParseException("unexpected end of input", at);
        }

        // Hand complete values to the innermost open container, closing containers
        // as their end tokens come, until another value has to start.
        for (;;) {
            if (complete) {
                if (frames_.size() == base) return value;
                Frame& top = frames_.back();
                if (auto* array = std::get_if<CosArray>(&top.container))
                    array->push(std::move(value));
                else
                    std::get<CosDictionary>(top.container).set(top.key, std::move(value));
            }
            Frame& top = frames_.back();
            CosTokenBuffer& next = front();
            if (auto* array = std::get_if<CosArray>(&top.container)) {
                if (next.type == CosTokenType::arrayClose) {
                    drop();
                    // The array must be moved out before pop_back destroys the frame that holds
                    // it. It then counts as a complete value, and the next round hands it to its
                    // parent or returns it.
                    value = std::move(*array);
                    frames_.pop_back();
                    complete = true;
                    continue;
                }
                if (next.type == CosTokenType::eof) throw CosParseException("unterminated array", next.offset);
                break;
            }
            if (next.type == CosTokenType::dictClose) {
                drop();
                CosDictionary dictionary = std::move(std::get<CosDictionary>(top.container));
                frames_.pop_back();
                // The frame is popped first, so the dictionary or stream that comes back lands in
                // the enclosing container.
                value = finishDictionary(std::move(dictionary));
                complete = true;
                continue;
            }
            if (next.type == CosTokenType::eof) throw CosParseException("unterminated dictionary", next.offset);
            if (next.type != CosTokenType::name)
                throw CosParseException("expected name as dictionary key, found " + next.toString(), next.offset);
            if (auto* text = std::get_if<std::string>(&next.value))
                top.key = std::move(*text);
            else
                top.key = next.textValue();
            drop();
            break;
        }
    }
}

// No value means the length is unusable, and finishDictionary then searches for the end keyword
// instead of failing.
std::optional<std::size_t> CosParser::declaredLength(const CosDictionary& dictionary) const {
    std::optional<CosObject> length = dictionary["Length"];
    if (!length) return std::nullopt;
    if (auto reference = length->asReference()) {
        if (!resolver_) return std::nullopt;
        length = resolver_(*reference);
        if (!length) return std::nullopt;
    }
    auto value = length->asInteger();
    // A negative length must be refused before the cast, which would turn -1 into the largest
    // size_t.
    if (!value || *value < 0) return std::nullopt;
    return static_cast<std::size_t>(*value);
}

CosObject CosParser::finishDictionary(CosDictionary dictionary) {
    const CosTokenBuffer& keyword = peek(0);
    // The token was only peeked at, so when it is something else it stays queued for the caller.
    if (!isKeyword(keyword, "stream")) return dictionary;

    // The data starts after the keyword and one end of line.
    seek(keyword.offset + 6);
    lexer_.skipEol();
    const ByteView view = bytes_.view();
    // view is the whole buffer, while bounded ends at the parse's limit. The declared length is
    // checked against the first, the keyword search stays within the second.
    const ByteView bounded = lexer_.bytes;
    const auto start = static_cast<std::size_t>(lexer_.offset);

    // A declared length counts only when "endstream" follows it: writers in the wild
    // get /Length wrong often enough that the keyword is the better witness. It may
    // reach past the parse's limit: the keyword then vouches for the data.
    std::optional<std::size_t> length;
    if (auto declared = declaredLength(dictionary); declared && *declared <= view.size() - start) {
        // The end of line before the keyword is normally not part of the length. With start 100
        // and length 50, a CR LF at 150 is skipped and the keyword is expected at 152.
        std::size_t after = start + *declared;
        while (after < view.size() && CosLexer::isWhitespace(view.at(after))) ++after;
        if (view.startsWith(kEndstream, after)) {
            length = declared;
            // Room to read the keyword and an "endobj" after it, nothing more.
            const std::size_t keywordEnd = std::min(view.size(), after + kEndstream.size() + 16);
            if (keywordEnd > bounded.size()) lexer_.bytes = view.sub(0, keywordEnd);
        }
    }
    if (!length) {
        const std::size_t found = endstreams_ ? endstreams_->find(start, bounded.size())
                                              : bounded.find(kEndstream, start);
        if (found == ByteView::npos) {
            // The search looked through the data without the lexer, so the flag that reachedEnd
            // reports has to be set by hand.
            lexer_.endReached = true;
            throw CosParseException("missing " + quoted(kEndstream), static_cast<std::int64_t>(start));
        }
        std::size_t end = found;
        // Takes off one end of line: LF, CR LF or CR. With the keyword at 152 after a CR LF, end
        // drops to 150. The comparison with start protects empty data.
        if (end > start && view.at(end - 1) == '\n') --end;
        if (end > start && view.at(end - 1) == '\r') --end;
        length = end - start;
    }

    SharedBytes data = bytes_.slice(start, *length);
    // Tokenizing resumes right behind the data, so expectKeyword meets the keyword as the next
    // token.
    seek(static_cast<std::int64_t>(start + *length));
    expectKeyword(kEndstream);
    return CosStream(std::move(dictionary), std::move(data));
}

// Reads a definition such as "12 0 obj ... endobj". A stream needs no extra step here, as
// parseObject already returns it whole.
CosIndirectObject CosParser::parseIndirectObject() {
    CosIndirectObject result;
    result.objectNumber = expectInteger();
    result.generation = expectInteger();
    expectKeyword("obj");
    result.object = parseObject();
    // Many writers forget "endobj"; its absence is no damage worth reporting.
    if (isKeyword(peek(0), "endobj")) drop();
    return result;
}

}  // namespace pdf
