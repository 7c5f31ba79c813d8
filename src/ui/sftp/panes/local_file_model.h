#pragma once

#include "ui/sftp/panes/listing_model.h"
#include "ui/sftp/panes/local_file_entry.h"

namespace marivelt {

// The rows of the local pane: "Name", "Size", "Modified".
class LocalFileModel : public ListingModel<LocalFileEntry> {
    Q_OBJECT
public:
    explicit LocalFileModel(QObject* parent = nullptr);

protected:
    bool is_hidden(int entry) const override;
    bool is_folder(int entry) const override;
    QVariant cell(int entry, int column) const override;
};

}  // namespace marivelt
