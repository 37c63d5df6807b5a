#pragma once
// The merge of a cloud document into memory that the event loop may change
// meanwhile. Memory's revision counts every change, its edits the changes to
// the records a merge narrows itself to. The merge is prepared from a view of
// memory (a large one's on a worker) and applied; when memory moved
// meanwhile it is made again from memory as it stands, on a worker up to
// kMergeRetries times, then on the event loop, where it must end. A
// confirmed merge (the answer to this device's own push) that was overtaken
// is dropped instead: the change that overtook it carries it in its own
// push. Included by the stores' sources only.

#include <QCoro/QCoroTask>
#include <QtGlobal>
#include <optional>

namespace korvanta::books {

// A merge overtaken this many times by changes on the event loop is made
// there: changes that come that fast are the till's, and it must end.
constexpr int kMergeRetries = 4;

// M, the store's merge of one document, gives:
//   Outcome; quint64 revision() const; quint64 edits() const;
//   Task<void> prepare(): the first view and merge; decides small();
//   bool small() const: made and applied on the event loop at once;
//   Task<void> prepareAgain(): from a fresh view, on a worker;
//   void prepareOnLoop(): from memory as it stands, on the event loop;
//   void forgetNarrowing(): edits moved, the changes are found again;
//   Outcome applyOnLoop(): all of it at once;
//   void applyAhead(): what goes before the records put in slices;
//   Task<bool> putRest(): the records in slices, false when overtaken;
//   Outcome outcome() const; void dropPrepared(): freed on a worker;
//   Task<void> yieldTurn(): the next turn of the event loop.
template <typename M>
QCoro::Task<std::optional<typename M::Outcome>> mergeUntilStill(M& m, bool confirmed) {
    quint64 before = m.revision();
    quint64 edits = m.edits();
    co_await m.prepare();
    const bool small = m.small();
    int again = 0;
    bool overtaken = false;  // records changed between the slices of putting them
    typename M::Outcome outcome;
    for (;;) {
        for (; overtaken || m.revision() != before; ++again) {
            overtaken = false;
            if (confirmed) {
                if (!small) m.dropPrepared();
                co_return std::nullopt;
            }
            // Made again from the memory of now; a large one's on a worker,
            // until memory holds still while it is made.
            before = m.revision();
            edits = m.edits();
            if (small || again >= kMergeRetries) {
                m.prepareOnLoop();
                break;
            }
            co_await m.prepareAgain();
        }
        if (m.edits() != edits) m.forgetNarrowing();
        if (small || again >= kMergeRetries) {
            outcome = m.applyOnLoop();
            break;
        }
        // A large merge's records go in slices, after what it adds besides.
        m.applyAhead();
        if (co_await m.putRest()) {
            outcome = m.outcome();
            break;
        }
        overtaken = true;
    }
    if (small) co_return outcome;
    m.dropPrepared();
    // The change notice and the write that follow start with work of their
    // own: not in the same turn as a large merge.
    co_await m.yieldTurn();
    co_return outcome;
}

}  // namespace korvanta::books
