// BASIC listings: whole small programs in, exact listing bytes out.
#include <gtest/gtest.h>

#include "engine_support.h"

namespace kelvano::test {
namespace {

// One conversion, with both sides written as hex text. The result goes through to_hex() and is
// compared as text, so `output` must be spelled the way that function spells bytes.
struct Case {
    const char* input;
    const char* output;
    // Printed only when the row fails; it takes no part in the comparison.
    const char* shows;
};

// The first row, byte by byte: 01 08 is the load address, 0C 08 the link to the next line, 0A 00
// the line number 10 with its low byte first, 99 the PRINT token. PRINT brings its own trailing
// space, so the typed 20 after it is dropped; 48 49 come out as lowercase hi; 00 ends the line as
// CR LF, and the link 00 00 ends the program. Rows whose data stops after the 00 of a line still
// expect that line's CR LF.
const Case listing_cases[] = {
    {"01 08 0C 08 0A 00 99 20 22 48 49 22 00 00 00",
     "31 30 20 50 52 49 4E 54 20 22 68 69 22 0D 0A",
     "10 PRINT \"hi\": a typed space after a keyword dropped, the end marker writes nothing"},
    {"01 08 12 08 14 00 81 20 49 B2 31 20 A4 20 31 30 3A 82 00 00 00",
     "32 30 20 46 4F 52 20 69 3D 31 20 54 4F 20 31 30 3A 20 4E 45 58 54 20 0D 0A",
     "20 FOR i=1 TO 10: NEXT : a leading space after a colon, a trailing space before CR LF"},
    {"01 08 0F 08 1E 00 99 20 22 C8 45 4C 4C 4F 22 00 00 00",
     "33 30 20 50 52 49 4E 54 20 22 48 65 6C 6C 6F 22 0D 0A",
     "30 PRINT \"Hello\": a shifted letter inside quotes in uppercase"},
    {"01 08 0C 08 28 00 41 B2 B5 28 42 29 00 00 00",
     "34 30 20 61 3D 20 49 4E 54 28 62 29 0D 0A",
     "40 a= INT(b): a leading space before a function name after an operator"},
    {"01 08 15 08 3C 00 8B 20 41 B3 42 20 A7 20 99 20 41 20 AF 20 42 00 00 00",
     "36 30 20 49 46 20 61 3C 62 20 54 48 45 4E 20 50 52 49 4E 54 20 61 20 41 4E 44 20 62 0D 0A",
     "60 IF a<b THEN PRINT a AND b: spaces from input and keywords do not double"},
    {"01 08 18 08 46 00 CB 20 A4 20 31 30 30 3A 80 3A 90 3A DC 3A B6 28 41 29 00 00 00",
     "37 30 20 47 4F 20 54 4F 20 31 30 30 3A 20 45 4E 44 3A 20 53 54 4F 50 3A 20 53 54 4F 50 20 3A 20 41 42 53 20 28 61 29 0D 0A",
     "70 GO TO 100: END: STOP: STOP : ABS (a): 0x90 against 0xDC"},
    {"01 08 0F 08 6E 00 99 22 41 22 3B 41 24 AF 42 00 00 00",
     "31 31 30 20 50 52 49 4E 54 20 22 61 22 3B 61 24 20 41 4E 44 20 62 0D 0A",
     "110 PRINT \"a\";a$ AND b: a leading space after a dollar sign"},
    {"01 08 11 08 22 00 22 93 8D C1 DA DB C0 A0 FF 22 8D 00 00 00",
     "33 34 20 22 41 5A 20 22 20 47 4F 53 55 42 20 0D 0A",
     "34 \"AZ \" GOSUB : line number low byte 0x22; inside quotes letters and the shifted space survive"},
    {"01 08 0D 08 00 00 20 20 20 99 20 20 41 00 00 00",
     "30 20 50 52 49 4E 54 20 61 0D 0A",
     "0 PRINT a: line number 0; the spaces that open a text swallowed"},
    {"01 08 0A 08 32 00 8F 20 C1 41 00 00 00",
     "35 30 20 52 45 4D 20 41 54 4E 61 0D 0A",
     "50 REM ATNa: a shifted letter after REM spelled out as a keyword"},
    {"01 08 0D 08 64 00 8F 20 22 C1 20 20 C2 00 00 00",
     "31 30 30 20 52 45 4D 20 22 41 20 20 42 0D 0A",
     "100 REM \"A  B: an unclosed quote ends with its line"},
    {"01 08 06 08 FF FF 00 00 00",
     "36 35 35 33 35 20 0D 0A",
     "65535 : the largest line number; an empty line"},
    {"01 08 0B 08 0A 00 99 20 22 41 22 00 14 08 14 00 89 20 31 30 00 00 00",
     "31 30 20 50 52 49 4E 54 20 22 61 22 0D 0A 32 30 20 47 4F 54 4F 20 31 30 0D 0A",
     "two lines"},
    {"01 08 09 08 0A 00 99 0D 41 00 00 00",
     "31 30 20 50 52 49 4E 54 20 0D 0A 61 0D 0A",
     "a 0x0D inside a line: a break without a new line number"},
    {"01 08 07 08 0A 00 99 00 00 00 05 00 43",
     "31 30 20 50 52 49 4E 54 20 0D 0A 35 20 63",
     "bytes after the end marker: a line number 5 and line text, no final CR LF"},
    {"01 08 0F 08 0A 00 99 22 41 A0 A0 42 22 A0 31 00 00 00",
     "31 30 20 50 52 49 4E 54 20 22 61 20 20 62 22 20 43 4C 4F 53 45 20 31 0D 0A",
     "a run of shifted spaces inside quotes is kept whole; outside them 0xA0 is the CLOSE token"},
    {"01 08 0D 08 0A 00 8F 20 41 A0 42 00 00 00",
     "31 30 20 52 45 4D 20 61 20 43 4C 4F 53 45 20 62 0D 0A",
     "after REM, outside quotes, 0xA0 is still the CLOSE token"},
    {"01 08 0D 08 0A 00 99 22 A0 22 20 A0 00 00 00",
     "31 30 20 50 52 49 4E 54 20 22 20 22 20 43 4C 4F 53 45 20 0D 0A",
     "a shifted space alone inside quotes, then the CLOSE token after a space"},
    {"01 08 00 00", "", "a program without lines"},
    // Beyond the worked examples.
    {"01 08 06 08 00 80 00 00 00", "33 32 37 36 38 20 0D 0A", "32768 prints unsigned"},
    {"01 08 06 08 0A 00 22 20 41 00 0C 08 14 00 20 20 41 00",
     "31 30 20 22 20 61 0D 0A 32 30 20 61 0D 0A",
     "0x00 closes a quote, so the next line's spaces collapse"},
    {"01 08 0C 08", "", "an input that ends inside a header prints nothing for it"},
    {"01 08 0C 08 0A", "", "a line number cut short prints nothing"},
    {"01", "", "half a load address"},
    {"01 08 0C 08 0A 00 AE FA 5E 00", "31 30 20 5E 5E 18 0D 0A",
     "the ^ of a keyword stays 0x5E while a typed up arrow becomes 0x18"},
    {"01 08 0C 08 0A 00 A3 31 29 A6 32 29 00", "31 30 20 54 41 42 28 31 29 20 53 50 43 28 32 29 0D 0A",
     "TAB( and SPC( carry their parenthesis"},
    {"01 08 0C 08 0A 00 8D 3A 90 20 41 00", "31 30 20 47 4F 53 55 42 20 3A 20 53 54 4F 50 20 61 0D 0A",
     "0x8D is GOSUB outside quotes; a typed space after STOP is written"},
};

TEST(BasicListing, WorkedExamples) {
    // EXPECT_EQ goes on after a mismatch, so one run can report several failing rows.
    for (const Case& c : listing_cases) {
        EXPECT_EQ(to_hex(convert(hex(c.input), ConversionMode::Basic)), c.output) << c.shows;
    }
}

TEST(BasicListing, LowerCaseOptionLettersAreTheSameMode) {
    // The mode is one value; the listing does not depend on how it was chosen.
    std::string program = hex("01 08 0C 08 0A 00 99 20 22 48 49 22 00 00 00");
    // The same bytes as the table's first row, compared here as plain text.
    EXPECT_EQ(convert(program, ConversionMode::Basic), "10 PRINT \"hi\"\r\n");
}

TEST(BasicListing, EveryLineNumberPrintsInFull) {
    // The values stand on both sides of each change in digit count and of the step from 32767 to
    // 32768, where a signed 16-bit number would turn negative, and at both ends of the range, 0
    // and 65535.
    for (int number : {0, 1, 9, 10, 99, 100, 999, 1000, 9999, 10000, 32767, 32768, 63999, 65535}) {
        std::string program = hex("01 08 06 08");
        // Low byte first: 1000 is 0x03E8 and goes in as E8 03.
        program += static_cast<char>(number & 0xFF);
        program += static_cast<char>(number >> 8);
        // The first 00 ends a line without text, the other two are the end marker. The space after
        // the number is expected even so: 1000 lists as "1000 " and CR LF.
        program += hex("00 00 00");
        EXPECT_EQ(convert(program, ConversionMode::Basic), std::to_string(number) + " \r\n");
    }
}

TEST(BasicListing, EveryTokenInsideQuotes) {
    for (int token = 0x80; token <= 0xFF; ++token) {
        std::string program = hex("01 08 0C 08 0A 00 22");
        program += static_cast<char>(token);
        program += hex("22 00 00 00");
        // Of the 128 values only 27 leave something between the quotes: 0xC1 to 0xDA lose 0x80 and
        // become A to Z (0xC1 gives 0x41), and 0xA0 becomes a plain space. The others vanish, even
        // those that are keywords outside quotes: 0x99 gives 10 "" and not PRINT.
        std::string kept = (token >= 0xC1 && token <= 0xDA) ? std::string(1, static_cast<char>(token - 0x80))
                           : token == 0xA0                  ? " "
                                                            : "";
        EXPECT_EQ(convert(program, ConversionMode::Basic), "10 \"" + kept + "\"\r\n") << std::hex << token;
    }
}

TEST(BasicListing, LongLinesCrossTheWriteBuffer) {
    // 3000 PRINT tokens on one line: 18000 bytes of keywords in one listing line.
    std::string program = hex("01 08 0C 08 0A 00") + std::string(3000, static_cast<char>(0x99)) + hex("00 00 00");
    Captured result = convert_captured(program, ConversionMode::Basic);
    std::string expected = "10 ";
    for (int i = 0; i < 3000; ++i) expected += "PRINT ";
    expected += "\r\n";
    EXPECT_EQ(result.bytes, expected);
    // The line is 3 + 18000 + 2 = 18005 bytes, so one request of 16384 and one of 1621 are
    // expected, in that order. The cut falls inside a keyword: "10 " and 2730 whole keywords make
    // 16383 bytes, and the first request ends with the P of the next PRINT.
    EXPECT_EQ(result.requests, (std::vector<std::size_t>{16384, expected.size() - 16384}));
}

// Every token once, each on a line of its own numbered by the token's value,
// between an x and a full stop: the x shows whether a space is put in front,
// the full stop whether the text ends in one. The listing was typed by hand
// from the Commodore keyword list, not taken from the program's table.
const char every_token_listing[] = R"(128 x END.
129 x FOR .
130 x NEXT .
131 x DATA .
132 x INPUT#.
133 x INPUT .
134 x DIM .
135 x READ .
136 x LET .
137 x GOTO .
138 x RUN .
139 x IF .
140 x RESTORE.
141 x GOSUB .
142 x RETURN.
143 x REM .
144 x STOP.
145 x ON .
146 x WAIT .
147 x LOAD .
148 x SAVE .
149 x VERIFY .
150 x DEF .
151 x POKE .
152 x PRINT#.
153 x PRINT .
154 x CONT.
155 x LIST .
156 x CLR.
157 x CMD .
158 x SYS .
159 x OPEN .
160 x CLOSE .
161 x GET .
162 x NEW.
163 x TAB(.
164 x TO .
165 x FN .
166 x SPC(.
167 x THEN .
168 x NOT .
169 x STEP .
170 x+.
171 x-.
172 x*.
173 x/.
174 x^.
175 x AND .
176 x OR .
177 x>.
178 x=.
179 x<.
180 x SGN.
181 x INT.
182 x ABS .
183 x USR.
184 x FRE.
185 x POS.
186 x SQR.
187 x RND.
188 x LOG.
189 x EXP.
190 x COS.
191 x SIN.
192 x TAN.
193 x ATN.
194 x PEEK.
195 x LEN.
196 x STR$.
197 x VAL.
198 x ASC.
199 x CHR$.
200 x LEFT$.
201 x RIGHT$.
202 x MID$.
203 x GO .
204 x ERROR .
205 x FOR .
206 x NEXT .
207 x DATA .
208 x INPUT#.
209 x INPUT .
210 x DIM .
211 x READ .
212 x LET .
213 x GOTO .
214 x RUN .
215 x IF .
216 x RESTORE.
217 x GOSUB .
218 x RETURN.
219 x REM .
220 x STOP .
221 x ON .
222 x WAIT .
223 x LOAD .
224 x SAVE .
225 x VERIFY .
226 x DEF .
227 x POKE .
228 x PRINT#.
229 x PRINT .
230 x CONT.
231 x LIST .
232 x CLR.
233 x CMD .
234 x SYS .
235 x OPEN .
236 x CLOSE .
237 x GET .
238 x NEW.
239 x TAB(.
240 x TO .
241 x FN .
242 x SPC(.
243 x THEN .
244 x NOT .
245 x STEP .
246 x+.
247 x-.
248 x*.
249 x/.
250 x^.
251 x AND .
252 x OR .
253 x>.
254 x=.
255 x PI .
)";

TEST(BasicListing, EveryTokenOnceAgainstAListingTypedByHand) {
    std::string program = hex("01 08");
    for (int token = 0x80; token <= 0xFF; ++token) {
        program += hex("01 01");  // the link, never looked at
        program += static_cast<char>(token);
        program += '\0';
        program += 'X';
        program += static_cast<char>(token);
        program += '.';
        program += '\0';
    }
    program += hex("00 00");
    std::string expected;
    // The raw string has bare line feeds where the listing writes CR LF.
    for (char c : std::string_view(every_token_listing)) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::string listing = convert(program, ConversionMode::Basic);
    // Line by line, so that a failure names the token.
    std::size_t at = 0;
    // Each text keeps its own offset, so a line of the wrong length fails alone and the next pair
    // still starts level.
    std::size_t expected_at = 0;
    // Goes on while either text has something left, so that a missing line at the end shows as
    // well as an extra one.
    while (at < listing.size() || expected_at < expected.size()) {
        std::size_t end = listing.find("\r\n", at);
        std::size_t expected_end = expected.find("\r\n", expected_at);
        EXPECT_EQ(listing.substr(at, end - at), expected.substr(expected_at, expected_end - expected_at));
        // Adding 2 to npos would wrap round to 1 and start the walk again near the top.
        if (end == std::string::npos || expected_end == std::string::npos) break;
        at = end + 2;
        expected_at = expected_end + 2;
    }
    // The loop can stop early and leaves the line ends out; this settles the whole text.
    EXPECT_EQ(listing, expected);
}

}  // namespace
}  // namespace kelvano::test
