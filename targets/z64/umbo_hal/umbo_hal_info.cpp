/*
 * Collects the device's identity and security settings and emits them as key/value texts through
 * the property callback. umbo_hal_info_get first gathers everything: the version record, and the
 * network processor's firmware version and addresses, queried while the Wi-Fi record is held open.
 * It also gathers the boot loader's security record, decoded into texts by mbr_read_texts. Only
 * then does it emit the pairs, passing one shared key and value string to every call. Reads that
 * fail are logged and leave their texts at "unknown", so the list keeps its full length.
 */
#include "umbo_hal/umbo_hal_info.h"

#include "netproc_identity.h"
#include "umbo/core/check.h"
#include "umbo/core/log.h"
#include "umbo/core/record.h"
#include "version/version.h"
#include "wifi/wifi.h"

#include <stdio.h>
#include <stdlib.h>

namespace {

constexpr const char* kTag = "UmboHalInfo";
// Reported by umbo_hal_info_get_api_version and emitted as the "api" major and minor keys.
constexpr uint8_t kApiMajor = 0;
constexpr uint8_t kApiMinor = 0;

// One field of the boot loader's security record: `width` bits starting at
// bit `shift` of byte `byte`.
struct MbrField {
    // Byte offset into the record of NETPROC_MBR_SIZE bytes.
    uint16_t byte;
    uint8_t shift;
    // 1..8 bits; a width of 8 with shift 0 yields the whole byte, since (1u << 8) - 1 is 0xFF.
    uint8_t width;
};

// Read with mbr_field. The one-bit fields become "true"/"false", the two-bit fields are encryption
// modes, and the variant is the whole byte.
constexpr MbrField kTaSecureBootEnable{337, 6, 1};
constexpr MbrField kTaAntiRollBack{337, 7, 1};
constexpr MbrField kTaDigitalSignatureValidation{338, 0, 1};
constexpr MbrField kM4AntiRollBack{338, 1, 1};
constexpr MbrField kM4DigitalSignatureValidation{338, 2, 1};
constexpr MbrField kTaEncryptFirmware{343, 1, 2};
constexpr MbrField kM4SecureBootEnable{345, 4, 1};
constexpr MbrField kM4EncryptFirmware{345, 5, 1};
constexpr MbrField kDisableTaJtag{351, 4, 1};
constexpr MbrField kDisableM4Jtag{354, 2, 1};
constexpr MbrField kDisableM4AccessFromTaSecure{354, 4, 1};
constexpr MbrField kM4FwEncryptionMode{357, 4, 2};
constexpr MbrField kMbrVariant{404, 0, 8};

// The highest byte used is kMbrVariant's 404, so this compile-time check keeps every mbr_field
// read inside the buffer.
static_assert(404 < NETPROC_MBR_SIZE, "every field lies inside the record");

uint8_t mbr_field(const uint8_t* record, MbrField field) {
    // Shifts the byte right and keeps `width` bits. For {343, 1, 2} and a byte of 0x04 the result
    // is (0x04 >> 1) & 0x3 = 2, which umbo_hal_info_get_encryption_mode names "xts".
    return static_cast<uint8_t>((record[field.byte] >> field.shift) & ((1u << field.width) - 1u));
}

const char* bool_text(bool value) {
    return value ? "true" : "false";
}

// The texts the security record yields; "unknown" everywhere when it could
// not be read.
struct MbrTexts {
    // Every member keeps this default unless mbr_read_texts reads the record successfully.
    const char* ta_anti_roll_back = UMBO_HAL_INFO_UNKNOWN;
    const char* ta_digital_signature_validation = UMBO_HAL_INFO_UNKNOWN;
    const char* ta_encrypt_firmware = UMBO_HAL_INFO_UNKNOWN;
    const char* ta_secure_boot_enable = UMBO_HAL_INFO_UNKNOWN;
    const char* m4_anti_roll_back = UMBO_HAL_INFO_UNKNOWN;
    const char* m4_digital_signature_validation = UMBO_HAL_INFO_UNKNOWN;
    const char* m4_encrypt_firmware = UMBO_HAL_INFO_UNKNOWN;
    const char* m4_secure_boot_enable = UMBO_HAL_INFO_UNKNOWN;
    const char* m4_fw_encryption_mode = UMBO_HAL_INFO_UNKNOWN;
    const char* m4_access_from_ta_secure = UMBO_HAL_INFO_UNKNOWN;
    const char* m4_debug = UMBO_HAL_INFO_UNKNOWN;
    const char* ta_debug = UMBO_HAL_INFO_UNKNOWN;
    // An array, because the variant is formatted rather than pointed to. Eight bytes hold
    // "unknown" with its terminator, and also the two hex digits.
    char mbr_variant[8] = UMBO_HAL_INFO_UNKNOWN;
};

void mbr_read_texts(MbrTexts* texts) {
    // The whole record is read into a heap buffer, which is freed on both the failure and the
    // success path.
    uint8_t* record = static_cast<uint8_t*>(malloc(NETPROC_MBR_SIZE));
    const sl_status_t status = netproc_mbr_read(record);
    // On failure every text keeps "unknown" and the status is logged as eight hex digits.
    if(status != SL_STATUS_OK) {
        umbo_log_print_format(UmboLogLevelError, kTag, "Failed to read MBR: 0x%08lX",
                              static_cast<unsigned long>(status));
        free(record);
        return;
    }
    texts->ta_anti_roll_back = bool_text(mbr_field(record, kTaAntiRollBack) != 0);
    texts->ta_digital_signature_validation = bool_text(mbr_field(record, kTaDigitalSignatureValidation) != 0);
    // Two-bit fields go through umbo_hal_info_get_encryption_mode, so a value of 3 reads
    // "unknown".
    texts->ta_encrypt_firmware = umbo_hal_info_get_encryption_mode(mbr_field(record, kTaEncryptFirmware));
    texts->ta_secure_boot_enable = bool_text(mbr_field(record, kTaSecureBootEnable) != 0);
    texts->m4_anti_roll_back = bool_text(mbr_field(record, kM4AntiRollBack) != 0);
    texts->m4_digital_signature_validation = bool_text(mbr_field(record, kM4DigitalSignatureValidation) != 0);
    texts->m4_encrypt_firmware = bool_text(mbr_field(record, kM4EncryptFirmware) != 0);
    texts->m4_secure_boot_enable = bool_text(mbr_field(record, kM4SecureBootEnable) != 0);
    texts->m4_fw_encryption_mode = umbo_hal_info_get_encryption_mode(mbr_field(record, kM4FwEncryptionMode));
    // The last three are "disable" bits: enabled unless set.
    texts->m4_access_from_ta_secure = bool_text(mbr_field(record, kDisableM4AccessFromTaSecure) == 0);
    texts->m4_debug = bool_text(mbr_field(record, kDisableM4Jtag) == 0);
    texts->ta_debug = bool_text(mbr_field(record, kDisableTaJtag) == 0);
    // Two lower-case hex digits; a byte of 0x0a gives "0a".
    snprintf(texts->mbr_variant, sizeof(texts->mbr_variant), "%02x", mbr_field(record, kMbrVariant));
    free(record);
}

// "xx:xx:xx:xx:xx:xx" of six bytes, in natural order or reversed.
void format_mac(UmboString* text, const uint8_t* bytes, bool reversed) {
    uint8_t b[6];
    // With `reversed`, bytes 11 22 33 44 55 66 print as "66:55:44:33:22:11". The Bluetooth address
    // is printed reversed and the Wi-Fi address in its natural order.
    for(size_t i = 0; i < 6; i++) b[i] = bytes[reversed ? 5 - i : i];
    umbo_string_printf(text, "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
}

} // namespace

extern "C" {

// Every result is a string literal, including UMBO_HAL_INFO_UNKNOWN for values above 2, so callers
// never free it.
const char* umbo_hal_info_get_encryption_mode(uint8_t mode) {
    switch(mode) {
    case 0:
        return "none";
    case 1:
        return "ctr";
    case 2:
        return "xts";
    default:
        return UMBO_HAL_INFO_UNKNOWN;
    }
}

void umbo_hal_info_get_api_version(uint8_t* major, uint8_t* minor) {
    umbo_check(major != nullptr && minor != nullptr);
    *major = kApiMajor;
    *minor = kApiMinor;
}

UmboHalInfoNwp* umbo_hal_info_nwp_alloc(void) {
    // Each text starts as "unknown", so a query that fails later still leaves a readable value.
    UmboHalInfoNwp* info = static_cast<UmboHalInfoNwp*>(malloc(sizeof(UmboHalInfoNwp)));
    info->firmware_version = umbo_string_alloc_set_str(UMBO_HAL_INFO_UNKNOWN);
    info->mac_ble = umbo_string_alloc_set_str(UMBO_HAL_INFO_UNKNOWN);
    info->mac_wifi = umbo_string_alloc_set_str(UMBO_HAL_INFO_UNKNOWN);
    return info;
}

// The three strings are freed before the struct that holds them.
void umbo_hal_info_nwp_free(UmboHalInfoNwp* info) {
    if(info == nullptr) return;
    umbo_string_free(info->firmware_version);
    umbo_string_free(info->mac_ble);
    umbo_string_free(info->mac_wifi);
    free(info);
}

void umbo_hal_info_get_nwp(UmboHalInfoNwp* info) {
    umbo_check(info != nullptr);
    // The record exists once the Wi-Fi service has brought the driver up.
    umbo_record_open(WIFI_RECORD);

    sl_wifi_firmware_version_t version{};
    // The three queries below are independent. A failure is logged and leaves only its own text
    // unchanged.
    sl_status_t status = sl_wifi_get_firmware_version(&version);
    if(status == SL_STATUS_OK) {
        // chip_id and rom_id are printed in hex with no separator between them, followed by six
        // decimal numbers joined by dots, as in "1b.1.2.3.4.5.6".
        umbo_string_printf(info->firmware_version, "%x%x.%d.%d.%d.%d.%d.%d", version.chip_id, version.rom_id,
                           version.major, version.minor, version.security_version, version.patch_number,
                           version.customer_id, version.build_number);
    } else {
        umbo_log_print_format(UmboLogLevelError, kTag, "Failed to get firmware version: 0x%08lX",
                              static_cast<unsigned long>(status));
    }

    uint8_t ble[6] = {};
    const int32_t ble_status = rsi_bt_get_local_device_address(ble);
    // This call reports success as 0 rather than SL_STATUS_OK. A negative code is logged through
    // the uint32_t cast as its two's-complement hex.
    if(ble_status == 0) {
        format_mac(info->mac_ble, ble, true);
    } else {
        umbo_log_print_format(UmboLogLevelError, kTag, "Failed to get local device address: 0x%08lX",
                              static_cast<unsigned long>(static_cast<uint32_t>(ble_status)));
    }

    sl_mac_address_t mac{};
    status = sl_wifi_get_mac_address(SL_WIFI_CLIENT_INTERFACE, &mac);
    if(status == SL_STATUS_OK) {
        format_mac(info->mac_wifi, mac.octet, false);
    } else {
        umbo_log_print_format(UmboLogLevelError, kTag, "Failed to get WiFi MAC address: 0x%08lX",
                              static_cast<unsigned long>(status));
    }

    // Closed only after all three queries, so the record stays open for the whole exchange with
    // the network processor.
    umbo_record_close(WIFI_RECORD);
}

void umbo_hal_info_get(PropertyValueCallback out, char sep, void* context) {
    umbo_check(out != nullptr);
    const Version* version = version_get();
    // Returns before allocating or querying anything, so no pair is emitted.
    if(version == nullptr) return;

    // Everything is gathered before the first pair is emitted, so the callback never runs while
    // the Wi-Fi record is open.
    UmboHalInfoNwp* nwp = umbo_hal_info_nwp_alloc();
    umbo_hal_info_get_nwp(nwp);
    MbrTexts mbr;
    mbr_read_texts(&mbr);
    uint8_t api_major = 0;
    uint8_t api_minor = 0;
    umbo_hal_info_get_api_version(&api_major, &api_minor);

    // The key and value strings are allocated once here and passed in ctx to every
    // property_value_out call.
    PropertyValueContext ctx = {};
    ctx.key = umbo_string_alloc();
    ctx.value = umbo_string_alloc();
    ctx.out = out;
    ctx.sep = sep;
    // Stays false for every pair, including the last one emitted.
    ctx.last = false;
    ctx.context = context;

    // With '.', the hash and branch keys get a fourth part ("hash", "name"), so
    // "sl.firmware.commit" is never both a key and the prefix of "sl.firmware.commit.dirty". Other
    // separators keep three-part keys.
    const bool dotted = sep == '.';
    if(dotted) {
        property_value_out(&ctx, nullptr, 4, "sl", "firmware", "commit", "hash", version_get_githash(version));
    } else {
        property_value_out(&ctx, nullptr, 3, "sl", "firmware", "commit", version_get_githash(version));
    }
    property_value_out(&ctx, nullptr, 4, "sl", "firmware", "commit", "dirty",
                       bool_text(version_get_dirty_flag(version)));
    if(dotted) {
        property_value_out(&ctx, nullptr, 4, "sl", "firmware", "branch", "name", version_get_gitbranch(version));
    } else {
        property_value_out(&ctx, nullptr, 3, "sl", "firmware", "branch", version_get_gitbranch(version));
    }
    property_value_out(&ctx, nullptr, 3, "sl", "firmware", "version", version_get_version(version));
    property_value_out(&ctx, nullptr, 3, "sl", "firmware", "builddate", version_get_builddate(version));
    // A "%d" format is passed only for the integer values; text values pass a null format.
    property_value_out(&ctx, "%d", 3, "sl", "firmware", "target", static_cast<int>(version_get_target(version)));
    property_value_out(&ctx, "%d", 4, "sl", "firmware", "api", "major", static_cast<int>(api_major));
    property_value_out(&ctx, "%d", 4, "sl", "firmware", "api", "minor", static_cast<int>(api_minor));
    property_value_out(&ctx, nullptr, 4, "sl", "firmware", "origin", "fork", version_get_firmware_origin(version));
    property_value_out(&ctx, nullptr, 4, "sl", "firmware", "origin", "git", version_get_git_origin(version));

    property_value_out(&ctx, nullptr, 3, "sl", "wifi", "mac", umbo_string_get_cstr(nwp->mac_wifi));
    property_value_out(&ctx, nullptr, 3, "sl", "ble", "mac", umbo_string_get_cstr(nwp->mac_ble));
    property_value_out(&ctx, nullptr, 3, "sl", "nwp", "firmware", umbo_string_get_cstr(nwp->firmware_version));

    // The "nwp" keys carry the TA fields of the security record and the "m4" keys the M4 fields.
    property_value_out(&ctx, nullptr, 3, "sl", "nwp", "antirollback", mbr.ta_anti_roll_back);
    property_value_out(&ctx, nullptr, 3, "sl", "nwp", "signature", mbr.ta_digital_signature_validation);
    property_value_out(&ctx, nullptr, 3, "sl", "nwp", "encrypt", mbr.ta_encrypt_firmware);
    property_value_out(&ctx, nullptr, 3, "sl", "nwp", "secureboot", mbr.ta_secure_boot_enable);
    property_value_out(&ctx, nullptr, 3, "sl", "m4", "antirollback", mbr.m4_anti_roll_back);
    property_value_out(&ctx, nullptr, 3, "sl", "m4", "signature", mbr.m4_digital_signature_validation);
    property_value_out(&ctx, nullptr, 3, "sl", "m4", "encrypt", mbr.m4_encrypt_firmware);
    property_value_out(&ctx, nullptr, 3, "sl", "m4", "secureboot", mbr.m4_secure_boot_enable);
    property_value_out(&ctx, nullptr, 3, "sl", "m4", "encryptionmode", mbr.m4_fw_encryption_mode);
    property_value_out(&ctx, nullptr, 3, "sl", "m4", "accessfromtass", mbr.m4_access_from_ta_secure);
    property_value_out(&ctx, nullptr, 3, "sl", "m4", "debug", mbr.m4_debug);
    property_value_out(&ctx, nullptr, 3, "sl", "nwp", "debug", mbr.ta_debug);
    property_value_out(&ctx, nullptr, 3, "sl", "mbr", "variant", mbr.mbr_variant);

    // Freed only after the last pair, since every call used them.
    umbo_string_free(ctx.key);
    umbo_string_free(ctx.value);
    umbo_hal_info_nwp_free(nwp);
}

} // extern "C"
