/*
 * Gives tests cloud providers that have already been through sign-in. The caller owns the
 * provider, whose addresses lead to the given service, so keep that service alive while using it.
 */
#pragma once

#include "core/sync/providers/dropbox_provider.h"
#include "core/sync/providers/google_drive_provider.h"
#include "core/sync/providers/onedrive_provider.h"
#include "support/fake_cloud_service.h"

#include <memory>

namespace marivelt::testing {

// Each service's provider, signed in against the loopback fake.
std::unique_ptr<DropboxProvider> signed_in_dropbox(test::FakeCloudService& service);
std::unique_ptr<GoogleDriveProvider> signed_in_google_drive(test::FakeCloudService& service);
std::unique_ptr<OneDriveProvider> signed_in_onedrive(test::FakeCloudService& service);

}  // namespace marivelt::testing
