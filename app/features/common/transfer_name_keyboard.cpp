/*
 * Keeps the keyboard layouts in one constant table, built on the first call and returned by
 * reference for the life of the program.
 */
#include "app/features/common/transfer_name_keyboard.h"

namespace korvanta {

const QList<std::pair<QString, QStringList>>& transferNameKeyboard() {
    // A row is one string of keys. Thai vowel and tone marks stand in it as separate characters;
    // splitting by grapheme would join them to the letter before.
    static const QList<std::pair<QString, QStringList>> layouts = {
        {QStringLiteral("TH"),
         {QStringLiteral("ๆไำพะัีรนยบล"), QStringLiteral("ฟหกดเ้่าสวง"), QStringLiteral("ผปแอิืทมใฝ")}},
        {QStringLiteral("TH2"),
         {QStringLiteral("ฉชซฌญฎฏฐฑฒณ"), QStringLiteral("ถทธศษสฬฮฤฦ"), QStringLiteral("ฆฅฃจขคุู็๊๋์ํ")}},
        {QStringLiteral("EN"),
         {QStringLiteral("qwertyuiop"), QStringLiteral("asdfghjkl"), QStringLiteral("zxcvbnm")}},
        {QStringLiteral("EN2"),
         {QStringLiteral("QWERTYUIOP"), QStringLiteral("ASDFGHJKL"), QStringLiteral("ZXCVBNM")}},
        {QStringLiteral("123"),
         {QStringLiteral("1234567890"), QStringLiteral(".-()/&"), QStringLiteral("๐๑๒๓๔๕๖๗๘๙")}},
    };
    return layouts;
}

}  // namespace korvanta
