#pragma once

#include "core/models/credential.h"

#include "ui/vault/vault_list_item.h"

namespace marivelt {

// One identity of the identities section: its auth type as a badge, its label and user name.
class IdentityListItem : public VaultListItem {
    Q_OBJECT

public:
    explicit IdentityListItem(const Identity& identity, QWidget* parent = nullptr);

    std::int64_t identity_id() const { return item_id(); }
};

}  // namespace marivelt
