/*
 * Hands the program folder to the app core as UTF-8, only when every UTF-16 unit converts. An
 * empty folder, or one with an unpaired surrogate, is refused before the stored directory changes.
 */
#include "runner/nimbus_config_folder.h"

#include <windows.h>

#include "app/app_options.h"

namespace {

// The exact UTF-8 form of non-empty `wide`, or false when it has none.
bool StrictUtf8(const std::wstring& wide, std::string* utf8) {
  const int length = static_cast<int>(wide.size());
  // WC_ERR_INVALID_CHARS makes an unpaired surrogate fail with 0 instead of becoming U+FFFD. This
  // first call only measures: L"C:\Zoë" needs 7 bytes.
  const int needed = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length,
                                         nullptr, 0, nullptr, nullptr);
  if (needed <= 0) {
    return false;
  }
  utf8->resize(static_cast<size_t>(needed));
  const int written = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length,
                                          utf8->data(), needed, nullptr, nullptr);
  if (written != needed) {
    utf8->clear();
    return false;
  }
  return true;
}

}  // namespace

bool SetNimbusConfigFolder(const std::wstring& folder) {
  std::string utf8;
  if (folder.empty() || !StrictUtf8(folder, &utf8)) {
    return false;
  }
  nimbus::AppOptions::SetConfigFileDirectory(utf8);
  return true;
}
