#pragma once
// The number guard the location and courier pages' fields share.

class QObject;
class QString;
class QValidator;

namespace korvanta {

// Digits, one "." and (with commas) "," before it; at most 9 digits before
// the point and 2 after. Anything else typed or pasted is dropped, and a
// longer run of digits is cut, so no field reads as a number the stored
// form cannot hold.
QValidator* cappedDecimalValidator(bool commas, QObject* parent);

}  // namespace korvanta
