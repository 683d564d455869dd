// The one object through which the live document is read out into change
// sets and changed by them. A change set is a detached tree whose top stands
// for the document root and whose node types are change kinds (CQChangeKind);
// revisions travel with every node and are checked by Insert and Merge.
//
// Owned by its creator (the data storage, the campaign store, the cloud
// component); not reference counted. Every operation takes the document
// store's critical section for its whole run, so callers on any thread see
// one consistent document; the change notifier is suspended around every
// change so that listeners get one batch per operation. Lock order: the
// store's section, then the notifier's lock or the validator's.
//
// Failures: 0xE0010001 when memory runs out, 0xE0010045 when a required
// level is missing, 0xE0010002 for a missing application or device (and for
// Insert or Merge on an object made without a notifier), 0xE001F623 and
// 0xE001F624 for revision conflicts, 0xE001F630 when some application data
// was refused and left out (the rest is applied: callers treat it as
// success), 0xE0010073 when validating the change's application data would
// take more than one change may spend under the lock (nothing of it is
// applied). A failure in the middle leaves what was done before it.
#pragma once

#include <cstdint>
#include <memory>

#include "base/core/ResultCodes.h"
#include "document/CQChangeNotifier.h"
#include "document/CQDataNode.h"
#include "document/CQDocStore.h"
#include "platform/framework/log/OrnLogger.h"
#include "storage/CQStorageOperationsFactory.h"
#include "storage/IQEntryValidator.h"

class CQStorageOperations {
public:
    // notifier may be null: such an object serves Select, Diff, GetSubtree
    // and Reset only. factory null: the kind's singleton.
    CQStorageOperations(CQDocStore* store, CQChangeNotifier* notifier, OrnLogger* logger,
                        CQStorageOperationsFactory* factory = nullptr);
    virtual ~CQStorageOperations();
    CQStorageOperations(const CQStorageOperations&) = delete;
    CQStorageOperations& operator=(const CQStorageOperations&) = delete;

    [[nodiscard]] OrnCode ConstructionStatus() const { return m_status; }

    // Adds to changeSet the removal of every document node the pattern
    // matches: a pattern leaf selects the whole subtree at its path, a node
    // whose only child is "id" selects the whole object.
    [[nodiscard]] virtual OrnCode Select(const CQDataNode& pattern, CQDataNode& changeSet);
    // Adds to changeSet what makes the document hold the data; after a
    // Select on the same change set it withdraws removals of kept nodes.
    [[nodiscard]] virtual OrnCode Diff(const CQDataNode& data, CQDataNode& changeSet);
    // Applies a change set carrying another copy's revisions, strictly in
    // sequence. result may be null.
    [[nodiscard]] virtual OrnCode Merge(const CQDataNode& changeSet, bool appsOnly, CQDataNode* result);
    // Checks revisions, validates application data and applies; result
    // receives what actually changed. importMode 1: start-up import.
    [[nodiscard]] virtual OrnCode Insert(const CQDataNode& changeSet, CQDataNode& result, std::uint64_t importMode,
                           bool appsOnly);
    // appOnly false: the whole document, every node below the top of kind
    // Set. appOnly true: qev/devices/<device>/apps/<app> as Ensure path over
    // the application's subtree of kind Set.
    [[nodiscard]] virtual OrnCode GetSubtree(CQDataNode& out, bool appOnly, const char16_t* device, const char16_t* app);
    // tree null: the live document becomes the default document. Otherwise
    // the tree becomes the default document (kind Set, revision 1
    // everywhere) and the live document is not touched.
    [[nodiscard]] virtual OrnCode Reset(CQDataNode* tree);

private:
    [[nodiscard]] OrnCode BuildDefault(CQDataNode& qev);

    OrnCode m_status = rc::Ok;
    CQDocStore* m_store;
    CQChangeNotifier* m_notifier;
    OrnLogger* m_logger;
    // Holds the singleton's reference when no factory was given.
    CQFactoryRef<CQStorageOperationsFactory> m_factoryRef;
    CQStorageOperationsFactory* m_factory;
    std::unique_ptr<IQEntryValidator> m_validator;
};
