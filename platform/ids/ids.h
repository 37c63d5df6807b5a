#pragma once
// Random UUIDs, record id prefixes and secure random numbers.

#include <QByteArray>
#include <QString>
#include <functional>

namespace korvanta::platform {

// Source of random bytes. Production reads the system's secure generator;
// tests may install a deterministic one.
using RandomBytesSource = std::function<QByteArray(int count)>;
void setRandomSource(RandomBytesSource source);  // empty restores the default
QByteArray secureRandomBytes(int count);
// count decimal digits, each uniform.
QString secureRandomDigits(int count);
// Uniform in [0, bound).
quint32 secureRandomBelow(quint32 bound);

QString uuidV4();       // 36 characters, lower case
QString uuidV4Hex32();  // 32 hex digits, no dashes

// Record ids: a prefix plus the first n characters of a fresh UUID.
QString prefixedId(const QString& prefix, int uuidChars);
namespace ids {
QString product();         // "p_" + 8
QString category();        // "c_" + 8
QString member();          // "m_" + 8
QString taxBuyer();        // "tb_" + 8
QString expense();         // "e_" + 10
QString serviceContact();  // "sc_" + 10
QString withdraw();        // "w_" + 10
QString notification();    // "n_" + 10
QString staff();           // "st_" + 12 hex digits
QString pointsEvent();     // "pe_" + whole UUID
QString creditEvent();     // "ce_" + whole UUID
}  // namespace ids

}  // namespace korvanta::platform
