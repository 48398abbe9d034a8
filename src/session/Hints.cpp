/*
 * Builds each hint as its kind plus a fixed text. Only NoAdapterHint and OtherModelHint compose
 * their text from values: the rule path, and the model bytes and servo name.
 */
#include "session/Hints.h"

#include <cstdio>

namespace servoprog {

namespace {

// Two model bytes as uppercase hex separated by a space, e.g. {0x1A, 0x05} gives "1A 05".
std::string ModelBytes(std::array<std::uint8_t, 2> model) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X %02X", model[0], model[1]);
  return text;
}

}  // namespace

// The path is spliced in from UDEV_RULE_PATH, so the text names the same path the header declares.
Hint NoAdapterHint() {
  return {hkNoAdapter,
          std::string("No adapter found. Check that the programming adapter is plugged in "
                      "(try another USB cable or port; some cables only charge). On Linux "
                      "the adapter can only be opened with the udev rule installed at ") +
              UDEV_RULE_PATH +
              " (the package installs it); after installing it, unplug the adapter and plug "
              "it in again."};
}

Hint FirmwareNotRunningHint() {
  return {hkFirmwareNotRunning,
          "The servo answered, but its firmware is not running (an update may have been cut "
          "short). A firmware update (UPF) with the package for this servo can repair it."};
}

Hint OtherModelHint(const std::string& packageModelName, std::array<std::uint8_t, 2> packageModel,
                    std::array<std::uint8_t, 2> servoModel, const std::string& servoName) {
  std::string servo = "the servo's model bytes are " + ModelBytes(servoModel);
  // With a known servo name the sentence names the servo. With an empty one it names only the
  // model bytes, e.g. "the servo's model bytes are 1A 05".
  if (!servoName.empty()) servo = "the servo \"" + servoName + "\" has model bytes " +
                                  ModelBytes(servoModel);
  return {hkOtherModel, "This package is for the model \"" + packageModelName + "\" (model bytes " +
                            ModelBytes(packageModel) + "), but " + servo +
                            ". Choose the package made for this servo; nothing was changed."};
}

Hint FirmwareIncompleteHint() {
  return {hkFirmwareIncomplete,
          "The update stopped after it began erasing: the servo's firmware is now incomplete. "
          "Run the update again (keep the adapter and the servo plugged in) before the servo "
          "will work."};
}

Hint AdapterSilentHint() {
  return {hkAdapterSilent,
          "The adapter stopped answering. Unplug it and plug it in again; if that does not "
          "help, try another USB port."};
}

}  // namespace servoprog
