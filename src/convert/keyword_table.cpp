#include "keyword_table.h"

namespace kelvano {

// 0xCD to 0xFE repeat 0x81 to 0xB2, except that 0xDC has "STOP " where 0x90
// has "STOP"; 0xCC "ERROR " and 0xFF "PI " stand alone.
const char keyword_table[keyword_count][keyword_slot_size] = {
    // +0         +1         +2         +3         +4         +5         +6         +7
    "END",     "FOR ",    "NEXT ",   "DATA ",   "INPUT#",  "INPUT ",  "DIM ",    "READ ",   // 0x80
    "LET ",    "GOTO ",   "RUN ",    "IF ",     "RESTORE", "GOSUB ",  "RETURN",  "REM ",    // 0x88
    "STOP",    "ON ",     "WAIT ",   "LOAD ",   "SAVE ",   "VERIFY ", "DEF ",    "POKE ",   // 0x90
    "PRINT#",  "PRINT ",  "CONT",    "LIST ",   "CLR",     "CMD ",    "SYS ",    "OPEN ",   // 0x98
    "CLOSE ",  "GET ",    "NEW",     "TAB(",    "TO ",     "FN ",     "SPC(",    "THEN ",   // 0xA0
    "NOT ",    "STEP ",   "+",       "-",       "*",       "/",       "^",       "AND ",    // 0xA8
    "OR ",     ">",       "=",       "<",       "SGN",     "INT",     "ABS ",    "USR",     // 0xB0
    "FRE",     "POS",     "SQR",     "RND",     "LOG",     "EXP",     "COS",     "SIN",     // 0xB8
    "TAN",     "ATN",     "PEEK",    "LEN",     "STR$",    "VAL",     "ASC",     "CHR$",    // 0xC0
    "LEFT$",   "RIGHT$",  "MID$",    "GO ",     "ERROR ",  "FOR ",    "NEXT ",   "DATA ",   // 0xC8
    "INPUT#",  "INPUT ",  "DIM ",    "READ ",   "LET ",    "GOTO ",   "RUN ",    "IF ",     // 0xD0
    "RESTORE", "GOSUB ",  "RETURN",  "REM ",    "STOP ",   "ON ",     "WAIT ",   "LOAD ",   // 0xD8
    "SAVE ",   "VERIFY ", "DEF ",    "POKE ",   "PRINT#",  "PRINT ",  "CONT",    "LIST ",   // 0xE0
    "CLR",     "CMD ",    "SYS ",    "OPEN ",   "CLOSE ",  "GET ",    "NEW",     "TAB(",    // 0xE8
    "TO ",     "FN ",     "SPC(",    "THEN ",   "NOT ",    "STEP ",   "+",       "-",       // 0xF0
    "*",       "/",       "^",       "AND ",    "OR ",     ">",       "=",       "PI ",     // 0xF8
};

}  // namespace kelvano
