// Result codes: signed 16-bit; -99 and above success or a warning, -100 and below an error.
// The values travel in every protocol reply and as Error any-values: they never change.
#pragma once

#include "platform/XTypes.h"

enum : XRESULT {
    XR_OK = 0,  // Success
    XR_FALSE = -1,  // False
    XR_FIRST_GREATER = -2,  // First value is greater
    XR_SECOND_GREATER = -3,  // Second value is greater
    XR_PARAM_CHANGED = -4,  // Parameter changed
    XR_NO_TRANSACTION = -5,  // Success, no server transaction done
    XR_TOO_BIG = -6,  // Value too big
    XR_TOO_SMALL = -7,  // Value too small
    XR_IN_PROGRESS = -8,  // Operation in progress
    XR_DRIVER_WARNING = -9,  // ORV I/O driver warning
    XR_NO_MORE_ITEMS = -10,  // No more archive items
    XR_NO_MEMORY = -100,  // Not enough memory
    XR_ASSERTION = -101,  // Assertion failure
    XR_TIMEOUT = -102,  // Timeout
    XR_INPUT_ERROR = -103,  // General input variable error
    XR_INVALID_VERSION = -104,  // Invalid configuration version
    XR_NOT_IMPLEMENTED = -105,  // Not implemented
    XR_INVALID_PARAM = -106,  // Invalid parameter
    XR_COM_ERROR = -107,  // COM/OLE error
    XR_MODULE_ERROR = -108,  // ORV Module error
    XR_DRIVER_ERROR = -109,  // ORV I/O driver error
    XR_TASK_CREATION = -110,  // Task creation error
    XR_OS_ERROR = -111,  // Operating system call error 
    XR_OS_VERSION = -112,  // Invalid operating system version
    XR_OS_ACCESS_DENIED = -113,  // Access denied by operating system 
    XR_NO_PERIOD = -114,  // Block period has not been set
    XR_INIT_FAILED = -115,  // Initialization failed
    XR_CONFIG_CHANGING = -116,  // ORV configuration is being changed
    XR_INVALID_TARGET = -117,  // Invalid target device
    XR_ACCESS_DENIED = -118,  // Access denied by ORV security mechanism
    XR_CLASS_NOT_REGISTERED = -200,  // Class not registered
    XR_CLASS_REGISTERED = -201,  // Class already registered
    XR_REGISTRY_FULL = -202,  // Not enough space for registry
    XR_REGISTRY_INDEX = -203,  // Registry index out of range
    XR_INVALID_CONTEXT = -204,  // Invalid context
    XR_INVALID_ID = -205,  // Invalid identifier
    XR_INVALID_INPUT_FLAG = -206,  // Invalid input flag
    XR_INVALID_INPUT_MASK = -207,  // Invalid input mask
    XR_INVALID_OBJECT_TYPE = -208,  // Invalid object type
    XR_INVALID_VAR_TYPE = -209,  // Invalid variable type
    XR_INVALID_WORKSPACE = -210,  // Invalid object workspace
    XR_SYMBOL_NOT_FOUND = -211,  // Symbol not found
    XR_SYMBOL_AMBIGUOUS = -212,  // Symbol is ambiguous
    XR_RANGE_CHECK = -213,  // Range check error
    XR_NO_SEARCH_SPACE = -214,  // Not enough search space
    XR_READ_ONLY = -215,  // Write to read-only variable denied
    XR_DATA_NOT_READY = -216,  // Data not ready
    XR_OUT_OF_RANGE = -217,  // Value out of range
    XR_INPUT_CONNECTION = -218,  // Input connection error
    XR_UNKNOWN_LOOP = -219,  // Loop of type UNKNOWN detected
    XR_COMPILATION = -220,  // ORVLANG compilation error
    XR_STREAM_OVERFLOW = -300,  // Stream overflow
    XR_STREAM_UNDERFLOW = -301,  // Stream underflow
    XR_STREAM_SEND = -302,  // Stream send error
    XR_STREAM_RECEIVE = -303,  // Stream receive error
    XR_STREAM_DOWNLOAD = -304,  // Stream download error
    XR_STREAM_UPLOAD = -305,  // Stream upload error
    XR_FILE_CREATE = -306,  // File creation error
    XR_FILE_OPEN = -307,  // File open error
    XR_FILE_CLOSE = -308,  // File close error
    XR_FILE_READ = -309,  // File read error
    XR_FILE_WRITE = -310,  // File write error
    XR_INVALID_FORMAT = -311,  // Invalid format
    XR_SOCKET = -400,  // Socket error
    XR_COMM_INITIALIZED = -401,  // Communication already initialized
    XR_COMM_FINISHED = -402,  // Communication finished successfully
    XR_COMM_CLOSED = -403,  // Communicaton closed unexpectedly
    XR_UNKNOWN_COMMAND = -404,  // Unknown command
    XR_UNEXPECTED_COMMAND = -405,  // Unexpected command
    XR_TOO_MANY_CLIENTS = -406,  // Communicaton closed unexpectedly, probably 'Too many clients'
    XR_COMM_TIMEOUT = -407,  // Communication timeout
    XR_TARGET_NOT_FOUND = -408,  // Target device not found
    XR_LINK_FAILED = -409,  // Link failed
    XR_CONFIG_CHANGED = -410,  // ORV configuration has been changed
    XR_EXEC_TERMINATING = -411,  // ORV executive is being terminated
    XR_EXEC_TERMINATED = -412,  // ORV executive was terminated
    XR_NUMERIC = -500,  // General numeric error
    XR_DIVISION_BY_ZERO = -501,  // Division by zero
    XR_NUM_STACK_OVERFLOW = -502,  // Numeric stack overflow
    XR_NUM_INSTRUCTION = -503,  // Invalid numeric instruction
    XR_NUM_ADDRESS = -504,  // Invalid numeric address
    XR_NUM_TYPE = -505,  // Invalid numeric type
    XR_NUM_NOT_INITIALIZED = -506,  // Not initialized numeric value
    XR_NUM_OVERFLOW = -507,  // Numeric argument overflow/underflow
    XR_NUM_RANGE = -508,  // Numeric range check error
    XR_SUBRANGE = -509,  // Invalid subvector/submatrix range
    XR_NEAR_ZERO = -510,  // Numeric value too close to zero
    XR_ARC_SEEK_UNDERFLOW = -600,  // Archive seek underflow
    XR_ARC_SEMAPHORE = -601,  // Archive semaphore fatal error
    XR_ARC_CLEARED = -602,  // Archive cleared
    XR_ARC_FROM_SAVED = -603,  // Archive reconstructed from saved vars
    XR_ARC_FROM_NORMAL = -604,  // Archive reconstructed from normal vars
    XR_ARC_CHECKSUM = -605,  // Archive check summ error
    XR_ARC_INTEGRITY = -606,  // Archive integrity error
    XR_ARC_SIZES_CHANGED = -607,  // Archive sizes changed
    XR_ARC_FILE_SIZE = -608,  // Maximum size of disk archive file exceeded
    XR_MC_INVALID_PARAM = -700,  // MC - Invalid parameter
    XR_MC_OUT_OF_RANGE = -701,  // MC - Out of range
    XR_MC_NOT_REACHABLE = -702,  // MC - Position not reachable
    XR_MC_AXIS_STATE = -703,  // MC - Invalid axis state
    XR_MC_TORQUE_LIMIT = -704,  // MC - Torque limit exceeded
    XR_MC_TIME_LIMIT = -705,  // MC - Time limit exceeded
    XR_MC_DISTANCE_LIMIT = -706,  // MC - Distance limit exceeded
    XR_MC_STEP_CHANGE = -707,  // MC - Step change in position or velocity
    XR_MC_BASE_AXIS = -708,  // MC - Base axis error or invalid state
    XR_MC_HALTED = -709,  // MC - Stopped by HALT input
    XR_MC_POSITION_LIMIT = -710,  // MC - Stopped by POSITION limit
    XR_MC_VELOCITY_LIMIT = -711,  // MC - Stopped by VELOCITY limit
    XR_MC_ACCELERATION_LIMIT = -712,  // MC - Stopped by ACCELERATION limit
    XR_MC_LIMIT_SWITCH = -713,  // MC - Stopped by LIMITSWITCH
    XR_MC_POSITION_LAG = -714,  // MC - Stopped by position LAG
    XR_MC_AXIS_DISABLED = -715,  // MC - Axis disabled during motion
    XR_MC_TRANSITION = -716,  // MC - Transition failed
    XR_MC_FAILURE = -720,  // MC - General failure
    XR_MC_NOT_IMPLEMENTED = -721,  // MC - Not implemented
    XR_MC_ABORTED = -722,  // MC - Command is aborted
    XR_MC_PERIOD_CONFLICT = -723,  // MC - Conflict in block and axis periods
    XR_MC_BUSY = -724,  // MC - Busy, waiting for activation
    // Used for a class that is not registered when a configuration is read; has no text of its own.
    XR_UNKNOWN_CLASS = -119,
};

// True when a result code reports an error (below -99).
constexpr bool XIsError(int nResult) { return nResult < -99; }

// Constant text of a result code; never null, never to be freed. Any thread may call it.
extern "C" ORV_API const XCHAR* GetXdgErrorString(XRESULT nCode);
