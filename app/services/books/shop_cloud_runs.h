#pragma once
// The cloud runs of a synced collection, by shop: a pull is single flight
// (a call while one runs answers that one), pushes run one after another,
// and the cloud's change notices carry the number of the shop's change, so
// that one that follows the last seen is merged alone and any other asks
// for a pull. Plain values on the event loop. Included by the stores'
// sources only.

#include <QString>
#include <map>
#include <memory>
#include <optional>

#include "platform/async/async.h"

namespace korvanta::books {

template <typename T>
class ShopSingleFlight {
public:
    // The shop's run under way, if any.
    std::optional<platform::SharedTask<T>> running(const QString& shop) const {
        if (const auto it = runs_->find(shop); it != runs_->end()) return it->second;
        return std::nullopt;
    }
    // The shop's run under way, or one started with start().
    template <typename F>
    platform::SharedTask<T> join(const QString& shop, F start) {
        if (const auto it = runs_->find(shop); it != runs_->end()) return it->second;
        platform::SharedTask<T> run(start());
        if (!run.isDone()) {
            (*runs_)[shop] = run;
            std::weak_ptr<Runs> weak = runs_;
            run.onDone([weak, shop, run] {
                const std::shared_ptr<Runs> runs = weak.lock();
                if (!runs) return;
                const auto it = runs->find(shop);
                if (it != runs->end() && it->second.sameAs(run)) runs->erase(it);
            });
        }
        return run;
    }

private:
    using Runs = std::map<QString, platform::SharedTask<T>>;
    std::shared_ptr<Runs> runs_ = std::make_shared<Runs>();
};

// Runs of one shop one after another: each is started with the one before
// it (none when the shop is idle) and waits for it itself.
class ShopRunChain {
public:
    template <typename F>
    platform::SharedTask<void> append(const QString& shop, F start) {
        const auto found = runs_.find(shop);
        platform::SharedTask<void> previous =
            found != runs_.end() ? found->second : platform::SharedTask<void>();
        platform::SharedTask<void> mine(start(previous));
        runs_[shop] = mine;
        return mine;
    }
    // Once run ended: the shop is idle unless a later run followed it.
    void release(const QString& shop, const platform::SharedTask<void>& run) {
        if (const auto it = runs_.find(shop); it != runs_.end() && it->second.sameAs(run))
            runs_.erase(it);
    }

private:
    std::map<QString, platform::SharedTask<void>> runs_;
};

// By shop, the number of the last cloud change merged or pulled past.
class ShopChangeSeqs {
public:
    enum class Step {
        Skip,     // seen already, or none written yet before any was seen
        Pull,     // the first, or one after a gap
        Follows,  // the next one: merged alone when it carries its change
    };
    Step next(const QString& shop, qint64 seq) {
        const auto last = seqs_.find(shop);
        const bool seen = last != seqs_.end();
        if (seen && seq == last->second) return Step::Skip;
        const bool follows = seen && seq == last->second + 1;
        seqs_[shop] = seq;
        // No change written yet: the pull of the shop's sign-in holds them all.
        if (!seen && seq == 0) return Step::Skip;
        return follows ? Step::Follows : Step::Pull;
    }
    // The changes up to now are not all here: the next one asks for a pull.
    void forget(const QString& shop) { seqs_.erase(shop); }

private:
    std::map<QString, qint64> seqs_;
};

}  // namespace korvanta::books
