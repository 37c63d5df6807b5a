#pragma once
// The built-in sound clips the till can play. The id is what the sound
// settings store; the asset lives under assets/sounds/<id>.wav.

#include <QList>
#include <QString>

namespace korvanta {

struct PosSoundClip {
    QString id;
    QString label;      // Thai label of the clip picker
    QString assetPath;  // "assets/sounds/<id>.wav"

    // The 41 clips in picker order.
    static const QList<PosSoundClip>& all();
    // The clip with exactly this id; an unknown id gives the "fx1" clip.
    static const PosSoundClip& byId(const QString& id);
};

}  // namespace korvanta
