// Base64 of binary blocks kept inside XML files: RFC 4648 alphabet with "=" padding, a line
// feed after every 64 characters of complete groups.
#pragma once
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

QString Base64Encode(const void* bytes, int length);
QByteArray Base64EncodeA(const void* bytes, int length);
// Appends the decoded bytes to out; characters outside the alphabet are skipped, "=" ends.
void Base64Decode(QStringView text, QByteArray& out);
void Base64DecodeA(QByteArrayView text, QByteArray& out);
