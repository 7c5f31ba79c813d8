#pragma once

#include "protocols/sftp/file_entry.h"
#include "ui/sftp/panes/listing_model.h"

namespace marivelt {

// The rows of the remote pane: "Name", "Size", "Modified", "Permissions"; dot-named entries
// are the hidden ones.
class RemoteFileModel : public ListingModel<FileEntry> {
    Q_OBJECT
public:
    explicit RemoteFileModel(QObject* parent = nullptr);

protected:
    bool is_hidden(int entry) const override;
    bool is_folder(int entry) const override;
    QVariant cell(int entry, int column) const override;
};

}  // namespace marivelt
