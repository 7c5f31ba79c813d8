#pragma once

#include "core/models/ssh_key.h"

#include "ui/vault/vault_list_item.h"

namespace marivelt {

// One key of the keys section: its type as a badge, its label and fingerprint, and its size.
class KeyListItem : public VaultListItem {
    Q_OBJECT

public:
    explicit KeyListItem(const SSHKey& key, QWidget* parent = nullptr);

    std::int64_t key_id() const { return item_id(); }
};

}  // namespace marivelt
