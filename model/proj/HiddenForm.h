// The scrambled byte form that hides a coordinate system's parameters in its XML. It is an
// obfuscation only: anyone with this code reads the parameters back.
#pragma once
#include <QByteArray>

// CRC-32 of the plain bytes (4 bytes, little-endian), then the bytes XORed with a key stream
// seeded from that CRC.
QByteArray ScrambleHiddenForm(const QByteArray& plain);
// False when the bytes are too short or their CRC does not match what they unscramble to.
bool UnscrambleHiddenForm(const QByteArray& scrambled, QByteArray& plain);
