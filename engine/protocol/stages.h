#pragma once

// The stage letters and status texts that the worker reports. Before posting
// WM_DL_PROGRESS (0, letter) the worker copies the text into the shared
// status; the front end shows the text and runs its watchdog by the letter.
// The texts are the target tool's own and are kept exactly as operators and
// scripts know them, spelling included.

struct StageStatus
{
    char letter;
    const char* text;
};

namespace Stage {

// Boot stage.
inline constexpr StageStatus SendBootload{'U', "Send bootload bin"};
inline constexpr StageStatus SendDramLength{'B', "Send DRAM bin length"};
inline constexpr StageStatus SendDram{'S', "Send DRAM bin"};
inline constexpr StageStatus RunBootload{'A', "Run bootload"};
inline constexpr StageStatus CheckHardware{'V', "Check hardware infomation..."};
inline constexpr StageStatus HardwareRejected{'P', "Invalid bin file.The hardware version is incorrect."};

// Download, and the erase and write phases of every mode.
inline constexpr StageStatus SendDataLength{'D', "Send data length"};
inline constexpr StageStatus SendData{'K', "Send data..."};
inline constexpr StageStatus EraseFlash{'H', "Eraser Flash..."};
inline constexpr StageStatus WriteFlash{'I', "Write Flash..."};

// Dump.
inline constexpr StageStatus FlashToDram{'F', "The data in flash moved to DRAM..."};
inline constexpr StageStatus ReceiveData{'G', "Receive data..."};

// Job end: success and the target's errors. 'K' names two stages: sending
// the data, and the target's out-of-memory error.
inline constexpr StageStatus Completed{'O', "Mission completed"};
inline constexpr StageStatus DecompressError{'N', "Decompress file error"};
inline constexpr StageStatus FlashInitError{'M',
                                            "flash initialization error or flash memory does not exist!"};
inline constexpr StageStatus OutOfMemory{'K', "Not enough memory space to decompress data!"};

// Job end on a host-side error: a file that cannot be read or written, an
// image too large for the length message, a serial port that vanished or
// refused data; also a board that floods the line. Like the other job-ending letters it is not watched by a
// watchdog. The text, built from the templates below, names the file or
// the port; the same text is shown in a box with caption "Error".
inline constexpr char HostErrorLetter = 'E';

// %1 the compressed image path, %2 the front end's reason.
inline constexpr char ImagePreparationFailedText[] = "The compressed image %1 could not be prepared. %2";
// %1 a file error sentence that names the file (platform/fileerror.h).
inline constexpr char ImageUnreadableText[] = "The compressed image cannot be read. %1";
// %1 the compressed image path, %2 its size in bytes.
inline constexpr char ImageTooLargeText[] = "The compressed image %1 is %2 bytes long; the target accepts "
                                            "images of less than 16777216 bytes. Nothing was sent.";
// %1 a file error sentence that names the file.
inline constexpr char DumpUnwritableText[] = "The dump cannot be written. %1 The file is as it was "
                                             "before the dump.";
// %1 a file error sentence that names the file.
inline constexpr char DumpUnfinishedText[] = "The dump file could not be completed. %1 The file is as it "
                                             "was before the dump.";
// %1 the section's size in bytes.
inline constexpr char DumpEndedEarlyText[] =
    "The board ended the dump before it sent the section's %1 bytes. "
    "The file is as it was before the dump.";
// A download's end frame before the whole image went out: the image is not
// on the board as it was sent.
inline constexpr char DownloadEndedEarlyText[] =
    "The board ended the download before the image was sent whole. The job was stopped.";
// A command of another mode (a dump's 'G' in a download or an erase, a
// download's 'D' in an erase or a dump): %1 the command letter, %2 the job
// in hand ("a download", "an erase", "a dump").
inline constexpr char CommandOutOfModeText[] = "The board sent the command '%1', which has no place in %2. "
                                               "The job was stopped.";
// A board that sends on and on without a reply frame among its bytes: a
// fault of the board, which no silence limit would ever end. %1 the bytes
// that came since the last frame.
inline constexpr char BoardFloodText[] =
    "The board floods the line: it sent %1 bytes without a reply among them. "
    "The job was stopped.";
// %1 the serial port's explanation, which names the port (COMn and device).
inline constexpr char PortFailedText[] = "%1 The job was stopped.";
// %1 the chip code.
inline constexpr char NoFirstStageImageText[] = "There is no first-stage image for chip code %1.";

// Verify by read-back, which the front ends' job session runs after a
// download: while it waits for the board's boot ROM again, the status
// carries its own letter, which no watchdog watches (the wait has its own
// bound). A read-back that fails ends with a short status that fits the
// window's status line and the whole sentence in the error box; %1 of the
// no-board sentence is the bound in seconds.
inline constexpr char ReadBackWaitLetter = 'R';
inline constexpr char ReadBackWaitText[] = "Verify: reset the board if it does not restart";
inline constexpr char ReadBackNoBoardText[] =
    "Verify: the board did not restart within %1 s; the image was written but not verified.";
inline constexpr char ReadBackNoBoardStatus[] = "Verify failed: the board did not restart";
inline constexpr char ReadBackFailedStatus[] = "Verify failed: the image was written but not verified";

// Message boxes of the worker, all with caption "Error" and a warning icon.
inline constexpr char ErrorCaption[] = "Error";
inline constexpr char CannotOpenPortText[] = "Can't open port!";
inline constexpr char SendDataErrorText[] = "Send data error!";

} // namespace Stage
