/*
 * Turns a CloudMap into a tagged byte string and back. Each value is one tag byte followed by its
 * payload; a list or map writes a 32-bit count and then its elements, so the two writers call each
 * other, and the two readers mirror them. The outer map carries no tag, since both public
 * functions know they handle a map. Reading passes the nesting level down and relies on the stream
 * keeping its first error, which decodeMap turns into data-loss at the end.
 */
#include "platform/cloud/cloud_stored_form.h"

#include <QDataStream>
#include <QIODevice>

#include "platform/cloud/cloud_error.h"
#include "platform/json/json.h"

namespace korvanta::platform::cloud_stored {

namespace {

// Tags are stored: append new ones only.
enum Tag : quint8 { kNull, kBool, kInt, kDouble, kStamp, kText, kBytes, kList, kMap, kServerStamp };

void encodeValue(QDataStream& out, const CloudValue& v);

// The map {"a": true} takes 12 bytes: 4 for the count, 4 for the key's byte length, 2 for its one
// UTF-16 unit, then the tag and the boolean.
void writeMap(QDataStream& out, const CloudMap& m) {
    out << quint32(m.size());
    for (const auto& [k, v] : m) {
        out << k;
        encodeValue(out, v);
    }
}

void encodeValue(QDataStream& out, const CloudValue& v) {
    switch (v.type()) {
        case CloudValueType::Null:
            out << quint8(kNull);
            break;
        case CloudValueType::ServerTimestamp:
            // The tag alone is the whole value, so a pending write comes back with its timestamp
            // still unresolved.
            out << quint8(kServerStamp);
            break;
        case CloudValueType::Boolean:
            out << quint8(kBool) << quint8(v.toBool() ? 1 : 0);
            break;
        case CloudValueType::Integer:
            out << quint8(kInt) << qint64(v.toInteger());
            break;
        case CloudValueType::Double:
            out << quint8(kDouble) << v.toDouble();
            break;
        case CloudValueType::Timestamp:
            out << quint8(kStamp) << qint64(v.toTimestamp().micros());
            break;
        case CloudValueType::Text:
            out << quint8(kText) << v.toText();
            break;
        case CloudValueType::Bytes:
            out << quint8(kBytes) << v.toBytes();
            break;
        case CloudValueType::List:
            out << quint8(kList) << quint32(v.toList().size());
            for (const auto& e : v.toList()) encodeValue(out, e);
            break;
        case CloudValueType::Map:
            out << quint8(kMap);
            writeMap(out, v.toMap());
            break;
    }
}

// Levels count containers as CloudValue does (the document's map is level
// 1), so whatever a write let through reads back.
void requireStoredLevel(int level) {
    // Called for containers before their elements are read, so damaged bytes cannot drive the
    // recursion arbitrarily deep.
    if (level > kJsonMaxDepth)
        throw CloudError(CloudErrorCode::DataLoss,
                         QStringLiteral("Stored document nests too deep"));
}

CloudMap readMap(QDataStream& in, int level);

// level: the one the value has when it is a container.
CloudValue decodeValue(QDataStream& in, int level) {
    // Stays 0, the null tag, when the stream has run out; the value then reads as null and
    // decodeMap reports the damage.
    quint8 tag = 0;
    in >> tag;
    switch (tag) {
        case kNull:
            return CloudValue();
        case kBool: {
            quint8 b = 0;
            in >> b;
            return CloudValue(b != 0);
        }
        case kInt: {
            qint64 i = 0;
            in >> i;
            return CloudValue(i);
        }
        case kDouble: {
            double d = 0;
            in >> d;
            return CloudValue(d);
        }
        case kStamp: {
            qint64 us = 0;
            in >> us;
            return CloudValue::timestamp(DateTime::fromMicros(us, true));
        }
        case kText: {
            QString s;
            in >> s;
            return CloudValue(s);
        }
        case kBytes: {
            QByteArray b;
            in >> b;
            return CloudValue::bytes(b);
        }
        case kList: {
            requireStoredLevel(level);
            quint32 n = 0;
            in >> n;
            CloudList list;
            // The count comes from the stored bytes, so nothing is reserved from it, and the
            // status check ends the loop once the data runs out instead of appending nulls up to a
            // damaged count.
            for (quint32 i = 0; i < n && in.status() == QDataStream::Ok; ++i)
                list.push_back(decodeValue(in, level + 1));
            return CloudValue(std::move(list));
        }
        case kMap:
            return CloudValue(readMap(in, level));
        case kServerStamp:
            return CloudValue::serverTimestamp();
        default:
            throw CloudError(CloudErrorCode::DataLoss,
                             QStringLiteral("Unknown stored value tag %1").arg(tag));
    }
}

CloudMap readMap(QDataStream& in, int level) {
    requireStoredLevel(level);
    quint32 n = 0;
    in >> n;
    CloudMap m;
    for (quint32 i = 0; i < n && in.status() == QDataStream::Ok; ++i) {
        QString k;
        in >> k;
        m.set(k, decodeValue(in, level + 1));
    }
    return m;
}

}  // namespace

QByteArray encodeMap(const CloudMap& m) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Fixes how Qt lays out strings, byte arrays and doubles. decodeMap must set the same version,
    // or existing stored bytes would be misread.
    out.setVersion(QDataStream::Qt_6_0);
    writeMap(out, m);
    return bytes;
}

CloudMap decodeMap(const QByteArray& bytes) {
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_6_0);
    CloudMap m = readMap(in, 1);
    // Short input anywhere in the tree ends up here. Empty input fails too, because even an empty
    // map is stored as a four-byte zero count.
    if (in.status() != QDataStream::Ok)
        throw CloudError(CloudErrorCode::DataLoss, QStringLiteral("A stored document is damaged"));
    return m;
}

}  // namespace korvanta::platform::cloud_stored
