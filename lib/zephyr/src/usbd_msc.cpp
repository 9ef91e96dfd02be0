// Mass-storage class: bulk-only transport (command block, data, status
// wrappers) carrying the SCSI transparent command set to the disk-access
// layer's disk of logical unit 0. Portable.
#include <errno.h>
#include <string.h>

#include <zephyr/storage/disk_access.h>
#include <zephyr/usb/class/usbd_msc.h>

#include "lib/zephyr/src/usbd_internal.h"

namespace {

// Presents a disk to the USB host as a state machine over two bulk endpoints: msc_out takes the
// host's packets, msc_in supplies the device's, and t.phase decides what a packet means. A command
// wrapper passes through command_wrapper to scsi_command, which prepares a reply in t.buf, opens a
// block transfer or ends the command at once. data_in and data_out then move the bytes, and finish
// builds the status that msc_in must send in full before another command is accepted. All of this
// state sits in the single t, so one command runs at a time. A LUN has to be added before
// msc_enable for its disk to be initialised there.
constexpr uint32_t kCbwSignature = 0x43425355; // "USBC"
constexpr uint32_t kCswSignature = 0x53425355; // "USBS"
constexpr uint32_t kBlockBytes = 512;

constexpr uint8_t MSC_GET_MAX_LUN = 0xFE;
constexpr uint8_t MSC_RESET = 0xFF;

enum : uint8_t {
    SCSI_TEST_UNIT_READY = 0x00,
    SCSI_REQUEST_SENSE = 0x03,
    SCSI_INQUIRY = 0x12,
    SCSI_MODE_SENSE6 = 0x1A,
    SCSI_START_STOP_UNIT = 0x1B,
    SCSI_PREVENT_ALLOW_MEDIUM_REMOVAL = 0x1E,
    SCSI_READ_FORMAT_CAPACITIES = 0x23,
    SCSI_READ_CAPACITY10 = 0x25,
    SCSI_READ10 = 0x28,
    SCSI_WRITE10 = 0x2A,
    SCSI_MODE_SENSE10 = 0x5A,
};

// Sense data: key, additional sense code and qualifier.
struct Sense {
    uint8_t key, asc, ascq;
};
// Key 0 means there is nothing to report; write_done also reads it as "no cause recorded yet".
constexpr Sense kNoSense = {0, 0, 0};
constexpr Sense kNotReadyNoMedium = {0x02, 0x3A, 0x00};
constexpr Sense kMediumError = {0x03, 0x11, 0x00};
constexpr Sense kWriteFault = {0x03, 0x03, 0x00};
constexpr Sense kInvalidOpcode = {0x05, 0x20, 0x00};
constexpr Sense kLbaOutOfRange = {0x05, 0x21, 0x00};
constexpr Sense kInvalidField = {0x05, 0x24, 0x00};
constexpr Sense kWriteProtected = {0x07, 0x27, 0x00};

// Command is the one phase that accepts a wrapper. Stalled is left through msc_reset or the
// MSC_RESET request, not by clearing an endpoint halt.
enum class Phase : uint8_t { Command, DataIn, DataOut, Status, Stalled };

// The transport's state between packets.
struct Transport {
    Phase phase;
    uint32_t tag;
    uint32_t host_length; // dCBWDataTransferLength
    uint32_t done; // data bytes moved so far
    uint8_t status; // 0 passed, 1 failed, 2 phase error
    // Data-in: `buf` holds `buf_len` bytes, `buf_pos` already sent. Block
    // transfers refill it from `lba` until `blocks` are done.
    uint8_t buf[kBlockBytes];
    uint32_t buf_len, buf_pos;
    uint32_t lba, blocks;
    bool block_transfer;
    // Set by the first sector that cannot be written. The rest of the host's data is still taken,
    // but no further sector of that command reaches the disk.
    bool write_failed;
    bool discard; // data-out of a command that already ended
    uint8_t discard_status;
    // Outlives the command that set it, so that a following REQUEST SENSE can tell why that
    // command failed.
    Sense sense;
    uint8_t csw[13];
    uint32_t csw_pos;
};
Transport t;

struct usbd_msc_lun *luns = nullptr;

const char *disk_name() {
    return luns ? luns->disk : nullptr;
}

uint32_t be32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
        static_cast<uint32_t>(p[2]) << 8 | p[3];
}
void put_be32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
uint32_t le32(const uint8_t *p) {
    return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
        static_cast<uint32_t>(p[3]) << 24;
}
void put_le32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Space-padded fixed-width text of the inquiry data.
void put_text(uint8_t *p, const char *text, size_t width) {
    size_t n = text ? strlen(text) : 0;
    for (size_t i = 0; i < width; i++) p[i] = i < n ? static_cast<uint8_t>(text[i]) : ' ';
}

// Ends the current command from whatever phase it is in. The status wrapper is built here once,
// from the tag and counts as they stand, so t.done must be final before the call.
void finish(uint8_t status) {
    t.status = status;
    put_le32(t.csw, kCswSignature);
    put_le32(t.csw + 4, t.tag);
    // The residue is what the host asked for less what was moved: 252 bytes requested and 18 sent
    // leave 234. The comparison keeps the subtraction from wrapping.
    put_le32(t.csw + 8, t.host_length > t.done ? t.host_length - t.done : 0);
    t.csw[12] = status;
    t.csw_pos = 0;
    t.phase = Phase::Status;
}

void fail(Sense sense) {
    t.sense = sense;
    finish(1);
}

// A missing LUN reads as a drive without a medium, so callers need no separate test for a null
// name.
int status_flags() {
    const char *name = disk_name();
    return name ? disk_access_status(name) : DISK_STATUS_NOMEDIA;
}

// Fails on any sector size other than 512, because t.buf, the transfer length check and the
// reported capacity all rest on kBlockBytes. The count is meaningful only when this returns true.
bool sector_count(uint32_t *count) {
    const char *name = disk_name();
    uint32_t size = 0;
    if (!name || disk_access_ioctl(name, DISK_IOCTL_GET_SECTOR_COUNT, count) != 0) return false;
    if (disk_access_ioctl(name, DISK_IOCTL_GET_SECTOR_SIZE, &size) != 0 || size != kBlockBytes) return false;
    return true;
}

// Starts a data-in phase of `len` bytes already in `t.buf`, trimmed to what
// the host asked for; a host expecting the other direction is a phase error.
void send(uint32_t len, bool host_in) {
    if (t.host_length == 0) {
        t.sense = kNoSense;
        finish(0);
        return;
    }
    if (!host_in) {
        finish(2);
        return;
    }
    // The command's own allocation length has already been applied by the caller; this is the
    // second limit, from the wrapper. A reply of 36 bytes to a host expecting 20 is cut to 20.
    t.buf_len = len < t.host_length ? len : t.host_length;
    t.buf_pos = 0;
    t.block_transfer = false;
    t.sense = kNoSense;
    if (t.buf_len == 0)
        finish(0); // nothing to send: the residue tells the host
    else
        t.phase = Phase::DataIn;
}

// Checks a READ(10)/WRITE(10) range; false (with the command finished) when
// the command cannot go ahead.
bool block_range(const uint8_t *cb, bool host_in, bool want_in) {
    t.lba = be32(cb + 2);
    // The block count has 16 bits, so the byte length computed from it is at most 65535 * 512 =
    // 33553920 and fits 32 bits.
    t.blocks = static_cast<uint32_t>(cb[7]) << 8 | cb[8];
    uint32_t count;
    if (status_flags() & DISK_STATUS_NOMEDIA || !sector_count(&count)) {
        fail(kNotReadyNoMedium);
        return false;
    }
    // Testing the address first keeps count - lba from wrapping, and no sum is formed that could
    // overflow. With 100 sectors, address 98 and 3 blocks, 3 exceeds the remaining 2 and the
    // command fails; 2 blocks would pass.
    if (t.lba > count || t.blocks > count - t.lba) {
        fail(kLbaOutOfRange);
        return false;
    }
    // The wrapper's length must equal the command's length exactly. Afterwards data_in and
    // data_out can rely on t.host_length alone to know when the last block is through.
    if (t.host_length != t.blocks * kBlockBytes || (t.host_length && host_in != want_in)) {
        finish(2);
        return false;
    }
    if (t.blocks == 0) {
        t.sense = kNoSense;
        finish(0);
        return false;
    }
    return true;
}

void scsi_command(const uint8_t *cb, uint8_t cb_len, bool host_in) {
    // Replies below fill in only their nonzero bytes, so the buffer has to start cleared; it may
    // still hold sector data from an earlier command.
    memset(t.buf, 0, sizeof t.buf);
    const uint8_t op = cb_len ? cb[0] : 0xFF;
    switch (op) {
        case SCSI_TEST_UNIT_READY:
            if (status_flags() & DISK_STATUS_NOMEDIA)
                fail(kNotReadyNoMedium);
            else
                send(0, host_in);
            return;
        case SCSI_REQUEST_SENSE: {
            // The sense has to be in the buffer before send runs, because send resets t.sense when
            // it accepts the reply. A reported sense is therefore not reported again.
            const Sense s = t.sense;
            t.buf[0] = 0x70;
            t.buf[2] = s.key;
            // Counts the bytes that follow this one: 18 in total less the first 8.
            t.buf[7] = 10;
            t.buf[12] = s.asc;
            t.buf[13] = s.ascq;
            uint32_t alloc = cb[4];
            send(alloc < 18 ? alloc : 18, host_in);
            return;
        }
        case SCSI_INQUIRY: {
            if (cb[1] & 0x01) { // vital product data pages are not provided
                fail(kInvalidField);
                return;
            }
            t.buf[0] = 0x00; // direct-access block device
            t.buf[1] = 0x80; // removable
            t.buf[2] = 0x04; // SPC-2
            t.buf[3] = 0x02;
            // Counts the bytes after this one: 36 in total less the first 5.
            t.buf[4] = 31;
            put_text(t.buf + 8, luns ? luns->vendor : "", 8);
            put_text(t.buf + 16, luns ? luns->product : "", 16);
            put_text(t.buf + 32, luns ? luns->revision : "", 4);
            uint32_t alloc = static_cast<uint32_t>(cb[3]) << 8 | cb[4];
            send(alloc < 36 ? alloc : 36, host_in);
            return;
        }
        case SCSI_MODE_SENSE6:
        case SCSI_MODE_SENSE10: {
            const bool wp = (status_flags() & DISK_STATUS_WR_PROTECT) != 0;
            uint32_t len, alloc;
            if (op == SCSI_MODE_SENSE6) {
                // The length field leaves itself out: 4 - 1 = 3 here, and 8 - 2 = 6 in the
                // ten-byte form, whose field is two bytes wide. Neither reply carries mode pages.
                t.buf[0] = 3;
                t.buf[2] = wp ? 0x80 : 0;
                len = 4;
                alloc = cb[4];
            } else {
                t.buf[1] = 6;
                t.buf[3] = wp ? 0x80 : 0;
                len = 8;
                alloc = static_cast<uint32_t>(cb[7]) << 8 | cb[8];
            }
            send(alloc < len ? alloc : len, host_in);
            return;
        }
        case SCSI_START_STOP_UNIT:
        case SCSI_PREVENT_ALLOW_MEDIUM_REMOVAL:
            send(0, host_in);
            return;
        case SCSI_READ_CAPACITY10:
        case SCSI_READ_FORMAT_CAPACITIES: {
            uint32_t count;
            // An empty disk is refused too, since the last address, count - 1, would wrap to
            // 0xFFFFFFFF.
            if (status_flags() & DISK_STATUS_NOMEDIA || !sector_count(&count) || count == 0) {
                fail(kNotReadyNoMedium);
                return;
            }
            if (op == SCSI_READ_CAPACITY10) {
                // The reply carries the address of the last block, not the number of blocks: 1000
                // sectors are reported as 999.
                put_be32(t.buf, count - 1);
                put_be32(t.buf + 4, kBlockBytes);
                send(8, host_in);
            } else {
                t.buf[3] = 8;
                put_be32(t.buf + 4, count);
                put_be32(t.buf + 8, kBlockBytes);
                // This byte shares a word with the 24-bit block length, so it must be set after
                // put_be32. 512 leaves the top byte zero and nothing is lost.
                t.buf[8] = 0x02; // formatted media
                uint32_t alloc = static_cast<uint32_t>(cb[7]) << 8 | cb[8];
                send(alloc < 12 ? alloc : 12, host_in);
            }
            return;
        }
        case SCSI_READ10:
            if (!block_range(cb, host_in, true)) return;
            t.block_transfer = true;
            // Equal positions mark the buffer as empty, which makes the first data_in call read a
            // sector.
            t.buf_len = t.buf_pos = 0;
            t.sense = kNoSense;
            t.phase = Phase::DataIn;
            return;
        case SCSI_WRITE10:
            if (status_flags() & DISK_STATUS_WR_PROTECT) {
                fail(kWriteProtected);
                return;
            }
            if (!block_range(cb, host_in, false)) return;
            t.write_failed = false;
            t.buf_pos = 0;
            t.sense = kNoSense;
            t.phase = Phase::DataOut;
            return;
        default:
            fail(kInvalidOpcode);
            return;
    }
}

void command_wrapper(const uint8_t *data, uint16_t len) {
    // The length is tested first, so the fields read after it exist. 15 header bytes and 16
    // command bytes make 31, which lets scsi_command index the whole command block even when the
    // stated command length is shorter.
    if (len != 31 || le32(data) != kCbwSignature || data[13] != 0 || data[14] < 1 || data[14] > 16) {
        // An invalid wrapper: both bulk endpoints stall until a reset recovery.
        t.phase = Phase::Stalled;
        return;
    }
    t.tag = le32(data + 4);
    t.host_length = le32(data + 8);
    t.done = 0;
    t.write_failed = false;
    t.discard = false;
    const bool host_in = (data[12] & 0x80) != 0;
    scsi_command(data + 15, data[14], host_in);
    if (t.phase == Phase::Status && !host_in && t.host_length) {
        // The command ended without taking the host's data: the data still
        // comes, is read and dropped, and the status follows it.
        t.discard = true;
        // finish will run a second time after the dropped data, so the result of the first run is
        // saved here.
        t.discard_status = t.status;
        t.blocks = 0;
        t.buf_pos = 0;
        t.phase = Phase::DataOut;
    }
}

// Syncs the disk before the status is built, so the host does not see the command end until the
// sync call has returned.
void write_done() {
    const char *name = disk_name();
    if (name) (void)disk_access_ioctl(name, DISK_IOCTL_CTRL_SYNC, nullptr);
    if (t.write_failed) {
        if (t.sense.key == 0) t.sense = kWriteFault;
        finish(1);
    } else {
        finish(0);
    }
}

void data_out(const uint8_t *data, uint16_t len) {
    const uint32_t left = t.host_length - t.done;
    // Bytes beyond the length announced in the wrapper are dropped, which keeps t.done from
    // passing t.host_length.
    if (len > left) len = static_cast<uint16_t>(left);
    for (uint16_t i = 0; i < len; i++) {
        t.buf[t.buf_pos++] = data[i];
        // Packets are gathered until a full sector is present: with 64-byte packets, every eighth
        // one triggers a write. Dropped data runs through the same buffer without reaching the
        // disk.
        if (t.buf_pos == kBlockBytes) {
            t.buf_pos = 0;
            if (!t.discard && !t.write_failed && t.blocks) {
                const char *name = disk_name();
                if (!name || disk_access_write(name, t.buf, t.lba, 1) != 0) t.write_failed = true;
                t.lba++;
            }
        }
    }
    t.done += len;
    if (t.done < t.host_length) return;
    if (t.discard) {
        // Makes the residue equal the full requested length.
        t.done = 0; // nothing was processed
        finish(t.discard_status);
    } else {
        write_done();
    }
}

int data_in(uint8_t *out, uint16_t max_len) {
    // Sectors are read on demand, one when the previous one has been sent completely. A two-block
    // read with 64-byte packets reads the disk at the first and the ninth call.
    if (t.block_transfer && t.buf_pos == t.buf_len) {
        const char *name = disk_name();
        if (!name || disk_access_read(name, t.buf, t.lba, 1) != 0) {
            // The host's read ends here with a failed status.
            t.sense = kMediumError;
            finish(1);
            return 0;
        }
        t.lba++;
        t.buf_len = kBlockBytes;
        t.buf_pos = 0;
    }
    uint32_t n = t.buf_len - t.buf_pos;
    if (n > max_len) n = max_len;
    memcpy(out, t.buf + t.buf_pos, n);
    t.buf_pos += n;
    t.done += n;
    // An empty buffer ends a plain reply, but a block read goes on until t.done reaches the
    // requested length.
    const bool drained = t.buf_pos == t.buf_len && (!t.block_transfer || t.done == t.host_length);
    if (drained) finish(0);
    return static_cast<int>(n);
}

} // namespace

// Adds at the head, so the LUN added last is the one that disk_name and INQUIRY use. The caller's
// node is linked in rather than copied and has to stay alive.
extern "C" void usbd_msc_lun_add(struct usbd_msc_lun *lun) {
    lun->next = luns;
    luns = lun;
}

namespace usbd::detail {

int msc_descriptors(const struct usbd_class_data *c, uint8_t *out, size_t cap) {
    const uint8_t d[] = {
        9,
        USB_DESC_INTERFACE,
        c->first_iface,
        0,
        2,
        USB_BCC_MASS_STORAGE,
        0x06,
        0x50,
        0, // SCSI, bulk-only
        7,
        USB_DESC_ENDPOINT,
        c->ep_in,
        USB_EP_TYPE_BULK,
        kBulkPacketSize,
        0,
        0,
        7,
        USB_DESC_ENDPOINT,
        c->ep_out,
        USB_EP_TYPE_BULK,
        kBulkPacketSize,
        0,
        0,
    };
    // The descriptors take 9 + 7 + 7 = 23 bytes; desc_put writes nothing when they do not fit.
    size_t pos = 0;
    return desc_put(out, cap, &pos, d, sizeof d) ? static_cast<int>(pos) : -ENOMEM;
}

void msc_enable(bool enabled) {
    msc_reset();
    if (enabled && disk_name()) (void)disk_access_init(disk_name());
}

int msc_control(
    struct usbd_class_data *c, const struct usb_setup_packet *s, uint8_t *data, uint16_t *actual) {
    if ((s->bmRequestType & USB_REQTYPE_TYPE_MASK) != USB_REQTYPE_TYPE_CLASS) return -EPIPE;
    if (s->bRequest == MSC_GET_MAX_LUN && s->wLength >= 1) {
        // The answer is the highest unit number, not a count, so 0 stands for one unit.
        // command_wrapper accepts no other.
        data[0] = 0;
        *actual = 1;
        return 0;
    }
    if (s->bRequest == MSC_RESET && s->wLength == 0) {
        t.phase = Phase::Command;
        // The phase and both halts are cleared together; with the phase left at Stalled, the next
        // packet would halt its endpoint again.
        c->halted_in = c->halted_out = false;
        return 0;
    }
    return -EPIPE;
}

int msc_out(struct usbd_class_data *c, const uint8_t *data, uint16_t len) {
    switch (t.phase) {
        case Phase::Command:
            command_wrapper(data, len);
            if (t.phase == Phase::Stalled) c->halted_in = c->halted_out = true;
            return 0;
        case Phase::DataOut:
            data_out(data, len);
            return 0;
        default:
            c->halted_out = true; // the host sent where the device expected to send
            return -EPIPE;
    }
}

int msc_in(struct usbd_class_data *c, uint8_t *data, uint16_t max_len) {
    switch (t.phase) {
        case Phase::DataIn:
            return data_in(data, max_len);
        case Phase::Status: {
            uint32_t n = 13 - t.csw_pos;
            if (n > max_len) n = max_len;
            memcpy(data, t.csw + t.csw_pos, n);
            t.csw_pos += n;
            // The status may leave in several pieces when max_len is under 13. Until the last
            // piece is taken, a new command wrapper halts the OUT endpoint.
            if (t.csw_pos == 13) t.phase = Phase::Command;
            return static_cast<int>(n);
        }
        case Phase::Stalled:
            // Set again on each attempt, so a host that merely clears the halt gets another stall
            // until it performs the reset.
            c->halted_in = true;
            return -EPIPE;
        default:
            return 0; // nothing to send: the host's IN token is NAKed
    }
}

void msc_reset() {
    // The sense is carried across the wipe, so a reset does not hide the cause of an earlier
    // failure.
    const Sense keep = t.sense;
    memset(&t, 0, sizeof t);
    t.sense = keep;
    t.phase = Phase::Command;
}

} // namespace usbd::detail
