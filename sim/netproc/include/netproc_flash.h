/*
 * The network processor driver, common flash: byte-addressed access to the
 * part of the network processor's flash that the application may use, by
 * the vendor library's names (see netproc_bringup.h for the status codes and
 * the driver's life). The key storage area is its first 20 KiB (offsets
 * 0x0000..0x4FFF); the area is larger (NETPROC_COMMON_FLASH_SIZE).
 *
 * Flash semantics: erased bytes read 0xFF; programming only clears bits (a
 * byte becomes old AND new), so writing over written bytes without erasing
 * first gives their AND; erasing works on whole 4 KiB blocks. Each call has
 * taken effect in the flash when it returns. A power cut during a program
 * leaves every byte either old or new.
 *
 * Every call needs the driver up (SL_STATUS_NOT_INITIALIZED otherwise).
 * Calls are serialised inside the stand-in; the caller serialises its own
 * read-modify-write sequences.
 *
 * Portable C: firmware includes this header.
 */
#ifndef NETPROC_FLASH_H
#define NETPROC_FLASH_H

#include "netproc_bringup.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the common-flash area and its erase block. */
#define NETPROC_COMMON_FLASH_SIZE 0x10000u
#define NETPROC_COMMON_FLASH_BLOCK_SIZE 0x1000u

/* The flash could not be changed (the stand-in's file could not be written). */
#define SL_STATUS_FAIL ((sl_status_t)0x0001u)
/* A range that leaves the area (address + length > NETPROC_COMMON_FLASH_SIZE). */
#define SL_STATUS_INVALID_RANGE ((sl_status_t)0x0028u)

/* flash_sector_erase_enable */
#define SL_SI91X_COMMON_FLASH_PROGRAM 0u
#define SL_SI91X_COMMON_FLASH_ERASE 1u

/* Reads `length` bytes at `address` into `output_buffer`.
 * SL_STATUS_NULL_POINTER, SL_STATUS_INVALID_RANGE; length 0 reads nothing.
 * Context: task. Locks: netproc_flash (leaf). */
sl_status_t sl_si91x_command_to_read_common_flash(uint32_t address, size_t length, uint8_t* output_buffer);

/* flash_sector_erase_enable 0: programs `write_data_length` bytes of
 * `write_data` at `write_address` (each byte becomes old AND new; no erase).
 * flash_sector_erase_enable 1: erases `write_data_length` bytes at
 * `write_address` to 0xFF; `write_data` is ignored (may be null); address
 * and length must be multiples of NETPROC_COMMON_FLASH_BLOCK_SIZE
 * (SL_STATUS_INVALID_PARAMETER otherwise, nothing erased).
 * SL_STATUS_NULL_POINTER (program without data), SL_STATUS_INVALID_RANGE,
 * SL_STATUS_INVALID_PARAMETER (another erase value); nothing is changed on
 * those errors. SL_STATUS_FAIL: the flash itself failed.
 * Context: task. Locks: netproc_flash (leaf). */
sl_status_t sl_si91x_command_to_write_common_flash(uint32_t write_address, const uint8_t* write_data,
                                                    uint16_t write_data_length, uint8_t flash_sector_erase_enable);

#ifdef __cplusplus
}
#endif

#endif /* NETPROC_FLASH_H */
