/*
 * usb.h - USB request blocks (URBs): the function codes, USBD status codes, transfer flags and
 * the function-specific forms the driver builds, with the Windows values and x64 layouts.
 */
#ifndef HOSTKM_USB_H
#define HOSTKM_USB_H

#include <ntdef.h>
#include <usb100.h>

/* Defines the request block that a USB client driver fills in and passes down to the USB stack,
   with the codes and handles that go into it. The forms share one header layout and are overlaid
   in a union, so the function code in the header decides which member is valid, and the status is
   read from the same place whatever the form. The select and isochronous forms end in one-element
   arrays that callers extend by allocating more than the declared size. The size assertions at the
   end hold these layouts fixed for both pointer widths. */
struct _MDL;

/* URB function codes. */
#define URB_FUNCTION_SELECT_CONFIGURATION 0x0000
#define URB_FUNCTION_SELECT_INTERFACE 0x0001
#define URB_FUNCTION_ABORT_PIPE 0x0002
#define URB_FUNCTION_GET_CURRENT_FRAME_NUMBER 0x0007
#define URB_FUNCTION_CONTROL_TRANSFER 0x0008
#define URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER 0x0009
#define URB_FUNCTION_ISOCH_TRANSFER 0x000A
#define URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE 0x000B
#define URB_FUNCTION_SET_DESCRIPTOR_TO_DEVICE 0x000C
#define URB_FUNCTION_VENDOR_DEVICE 0x0017
#define URB_FUNCTION_VENDOR_INTERFACE 0x0018
#define URB_FUNCTION_VENDOR_ENDPOINT 0x0019
#define URB_FUNCTION_CLASS_DEVICE 0x001A
#define URB_FUNCTION_CLASS_INTERFACE 0x001B
#define URB_FUNCTION_CLASS_ENDPOINT 0x001C
#define URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL 0x001E
#define URB_FUNCTION_CLASS_OTHER 0x001F
#define URB_FUNCTION_VENDOR_OTHER 0x0020
#define URB_FUNCTION_GET_CONFIGURATION 0x0026
#define URB_FUNCTION_GET_INTERFACE 0x0027
#define URB_FUNCTION_SYNC_RESET_PIPE 0x0030
#define URB_FUNCTION_SYNC_CLEAR_STALL 0x0031
/* The short name stands for the combined operation 0x001E, not for 0x0030, which resets the pipe
   without clearing a stall on the device's endpoint. */
#define URB_FUNCTION_RESET_PIPE URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL

/* Transfer flags. */
#define USBD_TRANSFER_DIRECTION 0x00000001
#define USBD_SHORT_TRANSFER_OK 0x00000002
#define USBD_START_ISO_TRANSFER_ASAP 0x00000004
#define USBD_DEFAULT_PIPE_TRANSFER 0x00000008
#define USBD_TRANSFER_DIRECTION_OUT 0
#define USBD_TRANSFER_DIRECTION_IN 1
/* Isolates bit 0, so the result compares directly with USBD_TRANSFER_DIRECTION_OUT or _IN: flags
   of 0x3 (in, short transfer accepted) give 1, and flags of 0x2 give 0. */
#define USBD_TRANSFER_DIRECTION_FLAG(flags) ((flags) & USBD_TRANSFER_DIRECTION)
/* The four flags above occupy bits 0 to 3, so the mask is 0xF; a flag added above has to be added
   here as well. */
#define VALID_TRANSFER_FLAGS_MASK                                                            \
    (USBD_SHORT_TRANSFER_OK | USBD_TRANSFER_DIRECTION | USBD_START_ISO_TRANSFER_ASAP |        \
     USBD_DEFAULT_PIPE_TRANSFER)

/* USBD status: the top two bits give the state (00 success, 01 pending, 1x error). */
typedef LONG USBD_STATUS;
/* Tests the sign bit alone, so USBD_STATUS_PENDING (0x40000000) also passes. Code that must know
   the transfer has finished has to check USBD_PENDING too. */
#define USBD_SUCCESS(Status) ((USBD_STATUS)(Status) >= 0)
/* The cast to ULONG makes the shift bring in zeros: 0x40000000 gives 1 and 0xC0000004 gives 3. A
   signed shift would turn the latter into -1. */
#define USBD_PENDING(Status) ((ULONG)(Status) >> 30 == 1)
/* Covers both error states, since 0x80000200 (top bits 10) and 0xC0000004 (top bits 11) are both
   negative as a LONG. */
#define USBD_ERROR(Status) ((USBD_STATUS)(Status) < 0)

#define USBD_STATUS_SUCCESS ((USBD_STATUS)0x00000000L)
#define USBD_STATUS_PENDING ((USBD_STATUS)0x40000000L)
#define USBD_STATUS_STALL_PID ((USBD_STATUS)0xC0000004L)
#define USBD_STATUS_DEV_NOT_RESPONDING ((USBD_STATUS)0xC0000005L)
#define USBD_STATUS_DATA_UNDERRUN ((USBD_STATUS)0xC0000009L)
#define USBD_STATUS_BUFFER_UNDERRUN ((USBD_STATUS)0xC000000DL)
#define USBD_STATUS_NOT_ACCESSED ((USBD_STATUS)0xC000000FL)
#define USBD_STATUS_INVALID_URB_FUNCTION ((USBD_STATUS)0x80000200L)
#define USBD_STATUS_INVALID_PARAMETER ((USBD_STATUS)0x80000300L)
#define USBD_STATUS_ERROR_BUSY ((USBD_STATUS)0x80000400L)
#define USBD_STATUS_INVALID_PIPE_HANDLE ((USBD_STATUS)0x80000600L)
#define USBD_STATUS_NO_BANDWIDTH ((USBD_STATUS)0x80000700L)
#define USBD_STATUS_INTERNAL_HC_ERROR ((USBD_STATUS)0x80000800L)
#define USBD_STATUS_ERROR_SHORT_TRANSFER ((USBD_STATUS)0x80000900L)
#define USBD_STATUS_BAD_START_FRAME ((USBD_STATUS)0xC0000A00L)
#define USBD_STATUS_ISOCH_REQUEST_FAILED ((USBD_STATUS)0xC0000B00L)
#define USBD_STATUS_NOT_SUPPORTED ((USBD_STATUS)0xC0000E00L)
#define USBD_STATUS_INSUFFICIENT_RESOURCES ((USBD_STATUS)0xC0001000L)
#define USBD_STATUS_SET_CONFIG_FAILED ((USBD_STATUS)0xC0002000L)
#define USBD_STATUS_BUFFER_TOO_SMALL ((USBD_STATUS)0xC0003000L)
#define USBD_STATUS_INTERFACE_NOT_FOUND ((USBD_STATUS)0xC0004000L)
#define USBD_STATUS_TIMEOUT ((USBD_STATUS)0xC0006000L)
#define USBD_STATUS_DEVICE_GONE ((USBD_STATUS)0xC0007000L)
#define USBD_STATUS_CANCELED ((USBD_STATUS)0xC0010000L)
#define USBD_STATUS_ISO_NOT_ACCESSED_BY_HW ((USBD_STATUS)0xC0020000L)
#define USBD_STATUS_ISO_NOT_ACCESSED_LATE ((USBD_STATUS)0xC0030000L)
#define USBD_STATUS_BAD_DESCRIPTOR ((USBD_STATUS)0xC0100000L)

/* The three handle types are opaque, and since they are all PVOID the compiler does not notice
   when one is passed in place of another. */
typedef PVOID USBD_PIPE_HANDLE;
typedef PVOID USBD_CONFIGURATION_HANDLE;
typedef PVOID USBD_INTERFACE_HANDLE;

/* The order gives the values 0 to 3, which match the transfer-type bits in the bmAttributes field
   of an endpoint descriptor. Reordering the names would break that match. */
typedef enum _USBD_PIPE_TYPE {
    UsbdPipeTypeControl,
    UsbdPipeTypeIsochronous,
    UsbdPipeTypeBulk,
    UsbdPipeTypeInterrupt
} USBD_PIPE_TYPE;

/* One endpoint of a selected interface. MaximumTransferSize and PipeFlags are inputs set before
   the request is sent; the other fields are filled in by the USB stack, and PipeHandle is then
   what transfer requests carry. */
typedef struct _USBD_PIPE_INFORMATION {
    USHORT MaximumPacketSize;
    UCHAR EndpointAddress;
    UCHAR Interval;
    USBD_PIPE_TYPE PipeType;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG MaximumTransferSize;
    ULONG PipeFlags;
} USBD_PIPE_INFORMATION, *PUSBD_PIPE_INFORMATION;

typedef struct _USBD_INTERFACE_INFORMATION {
    /* Byte size of this block with its whole pipe array. Blocks of a select-configuration request
       lie back to back, so the next one is found by adding Length, not sizeof. */
    USHORT Length;
    UCHAR InterfaceNumber;
    UCHAR AlternateSetting;
    UCHAR Class;
    UCHAR SubClass;
    UCHAR Protocol;
    UCHAR Reserved;
    USBD_INTERFACE_HANDLE InterfaceHandle;
    ULONG NumberOfPipes;
    /* Holds the first pipe; further ones follow in memory. On x64 the part before the array takes
       24 bytes and a pipe 24, so three pipes need 96 bytes. */
    USBD_PIPE_INFORMATION Pipes[1];
} USBD_INTERFACE_INFORMATION, *PUSBD_INTERFACE_INFORMATION;

typedef struct _USBD_ISO_PACKET_DESCRIPTOR {
    /* Offset of the packet from the start of the transfer buffer, not from the previous packet. */
    ULONG Offset;
    ULONG Length;
    USBD_STATUS Status;
} USBD_ISO_PACKET_DESCRIPTOR, *PUSBD_ISO_PACKET_DESCRIPTOR;

/* On x64 the fields take 20 bytes and are padded to 24, because the pointer forces 8-byte
   alignment; on x86 they fill 16 bytes exactly. */
struct _URB_HEADER {
    USHORT Length;
    USHORT Function;
    USBD_STATUS Status;
    PVOID UsbdDeviceHandle;
    ULONG UsbdFlags;
};

/* Room for the lower USB drivers, eight pointers wide. Client drivers leave it alone, but it must
   stay this size because the fields behind it would shift otherwise. */
struct _URB_HCD_AREA {
    PVOID Reserved8[8];
};

struct _URB_SELECT_CONFIGURATION {
    struct _URB_HEADER Hdr;
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor;
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    /* The first interface block, and necessarily the last member, since its pipes and any further
       interface blocks run on past the end of the structure. */
    USBD_INTERFACE_INFORMATION Interface;
};

struct _URB_SELECT_INTERFACE {
    struct _URB_HEADER Hdr;
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface;
};

/* Carries nothing but the pipe, which is enough for the abort and reset functions. */
struct _URB_PIPE_REQUEST {
    struct _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG Reserved;
};

struct _URB_CONTROL_TRANSFER {
    struct _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    struct _MDL* TransferBufferMDL;
    struct _URB* UrbLink;
    struct _URB_HCD_AREA hca;
    /* The eight raw bytes of the USB setup stage, with multi-byte fields in little-endian order. */
    UCHAR SetupPacket[8];
};

struct _URB_CONTROL_DESCRIPTOR_REQUEST {
    struct _URB_HEADER Hdr;
    PVOID Reserved;
    /* Takes the slot that TransferFlags has in the vendor and class form, which keeps the buffer
       fields of both forms at equal offsets. */
    ULONG Reserved0;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    struct _MDL* TransferBufferMDL;
    struct _URB* UrbLink;
    struct _URB_HCD_AREA hca;
    USHORT Reserved1;
    UCHAR Index;
    UCHAR DescriptorType;
    USHORT LanguageId;
    USHORT Reserved2;
};

struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST {
    struct _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    struct _MDL* TransferBufferMDL;
    struct _URB* UrbLink;
    struct _URB_HCD_AREA hca;
    /* The last five fields take 8 bytes; on x64 they follow 128 bytes of header, buffer fields and
       reserved area, which gives the 136 asserted below. */
    UCHAR RequestTypeReservedBits;
    UCHAR Request;
    USHORT Value;
    USHORT Index;
    USHORT Reserved1;
};

struct _URB_BULK_OR_INTERRUPT_TRANSFER {
    struct _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    struct _MDL* TransferBufferMDL;
    struct _URB* UrbLink;
    struct _URB_HCD_AREA hca;
};

struct _URB_ISOCH_TRANSFER {
    struct _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    struct _MDL* TransferBufferMDL;
    struct _URB* UrbLink;
    struct _URB_HCD_AREA hca;
    ULONG StartFrame;
    ULONG NumberOfPackets;
    ULONG ErrorCount;
    /* First of NumberOfPackets entries; the rest are allocated behind the structure. */
    USBD_ISO_PACKET_DESCRIPTOR IsoPacket[1];
};

/* sizeof(URB) is that of its largest member, the isochronous form with one packet (152 bytes on
   x64). Requests with more packets, or with a longer list of pipes, need a size worked out
   separately. */
typedef struct _URB {
    union {
        struct _URB_HEADER UrbHeader;
        struct _URB_SELECT_INTERFACE UrbSelectInterface;
        struct _URB_SELECT_CONFIGURATION UrbSelectConfiguration;
        struct _URB_PIPE_REQUEST UrbPipeRequest;
        struct _URB_CONTROL_TRANSFER UrbControlTransfer;
        struct _URB_CONTROL_DESCRIPTOR_REQUEST UrbControlDescriptorRequest;
        struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST UrbControlVendorClassRequest;
        struct _URB_BULK_OR_INTERRUPT_TRANSFER UrbBulkOrInterruptTransfer;
        struct _URB_ISOCH_TRANSFER UrbIsochronousTransfer;
    };
} URB, *PURB;

/* The layouts of Windows on the host's pointer size: x86 in a 32-bit host tree, x64 otherwise. */
#if UINTPTR_MAX == 0xFFFFFFFFu
C_ASSERT(sizeof(struct _URB_HEADER) == 16);
C_ASSERT(sizeof(USBD_PIPE_INFORMATION) == 20);
C_ASSERT(sizeof(USBD_INTERFACE_INFORMATION) == 36);
C_ASSERT(sizeof(struct _URB_SELECT_INTERFACE) == 56);
C_ASSERT(sizeof(struct _URB_SELECT_CONFIGURATION) == 60);
C_ASSERT(sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST) == 80);
C_ASSERT(sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST) == 80);
C_ASSERT(sizeof(struct _URB_ISOCH_TRANSFER) == 96);
#else
/* These sizes depend on padding: the pipe block, for example, is 2 + 1 + 1 + 4 + 8 + 4 + 4 = 24
   bytes here, and 20 with a 4-byte handle. */
C_ASSERT(sizeof(struct _URB_HEADER) == 24);
C_ASSERT(sizeof(USBD_PIPE_INFORMATION) == 24);
C_ASSERT(sizeof(USBD_INTERFACE_INFORMATION) == 48);
C_ASSERT(sizeof(struct _URB_SELECT_INTERFACE) == 80);
C_ASSERT(sizeof(struct _URB_SELECT_CONFIGURATION) == 88);
C_ASSERT(sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST) == 136);
C_ASSERT(sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST) == 136);
C_ASSERT(sizeof(struct _URB_ISOCH_TRANSFER) == 152);
#endif
/* Three 4-byte fields and no pointer, hence a single assertion for both pointer widths. */
C_ASSERT(sizeof(USBD_ISO_PACKET_DESCRIPTOR) == 12);

#endif /* HOSTKM_USB_H */
