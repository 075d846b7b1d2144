// The cadastral preprocessor: checks that a document is well-formed XML (UTF-8, UTF-16 with a
// byte-order mark, or windows-1251 as its declaration says) and writes it again as UTF-16LE with
// a byte-order mark in the plain form the worker's tree reads: character references and CDATA
// sections become escaped text, the DOCTYPE, comments and processing instructions are left out,
// each tag is written anew with single blanks. It streams: no tree is built.
#pragma once
#include <QString>

class QIODevice;

namespace cadastreprep {

// False with `error` set when the input cannot be read; `out` then holds a partial text.
bool Convert(QIODevice& in, QIODevice& out, QString* error);

}  // namespace cadastreprep
