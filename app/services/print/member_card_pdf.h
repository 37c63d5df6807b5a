#pragma once
// Member cards as a PDF of 85.6 × 54 mm pages, one card a page, for the
// system print dialog.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>

#include "app/domain/models/member.h"
#include "app/domain/models/shop_settings.h"
#include "app/services/print/member_card_image.h"
#include "app/services/print/pdf_print_dialog.h"

namespace korvanta::platform {
class EngineContext;
}

namespace korvanta {

class MemberCardPdf {
public:
    static constexpr int kMaxCopies = 20;

    // One page per member in list order. The first member that fails ends
    // the whole document with its error. An empty link source takes the
    // engine's portal links.
    static QCoro::Task<QByteArray> build(platform::EngineContext& ctx, QList<Member> members,
                                         ShopSettings settings, MemberLinkSource linkSource = {},
                                         int copies = 1);
    // Builds the document and opens the print dialog with it; completes when
    // the dialog is done, answering whether the cards went to the printer.
    static QCoro::Task<bool> previewPrint(platform::EngineContext& ctx, QList<Member> members,
                                          ShopSettings settings, MemberLinkSource linkSource = {},
                                          PrintDialogLauncher launcher = {});
};

}  // namespace korvanta
