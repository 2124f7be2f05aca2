/*
 * Answers FormatMessageA and FormatMessageW for system message ids alone, from a read-only table
 * of English and Simplified Chinese texts. Each entry point first has CheckFlags vet the flags and
 * buffer, then SystemText looks the id up through FindSystemMessage, picks the language through
 * UsesChineseTexts and appends a line end. The 8-bit form converts that wide text to the ANSI code
 * page, and StoreText then copies the result either into the caller's buffer or into a new
 * LocalAlloc block. Every failure sets the thread's last error and makes the entry point return 0,
 * and no state outside the constant table is shared between calls.
 */
#include "win/errors.h"

#include "win/codepage.h"
#include "win/kernel.h"
#include "win/winerror.h"

#include <cstring>
#include <cwchar>
#include <string>

namespace {

// One row of the message table: a code compared as a raw DWORD with the requested id, and two
// texts held as pointers to static wide string literals, so rows are never copied or freed and the
// texts live for the whole program.
struct SystemMessage {
    // Win32 codes are stored as plain numbers and COM or security codes as their HRESULT bit
    // pattern cast to DWORD, so both kinds compare directly with the incoming messageId.
    DWORD code;
    // Returned for every language except the one UsesChineseTexts accepts, including any language
    // id the table has no text for.
    const wchar_t* english;
    // Chosen only when UsesChineseTexts returns true, and copied together with the line end that
    // SystemText adds.
    const wchar_t* chinese;  // Simplified Chinese
};

// Win32 errors are listed by number; FormatSystemMessage finds their HRESULT
// form (0x8007xxxx) here too.
const SystemMessage kSystemMessages[] = {
    // Win32.
    {ERROR_SUCCESS, L"The operation completed successfully.", L"操作成功完成。"},
    {ERROR_FILE_NOT_FOUND, L"The system cannot find the file specified.", L"系统找不到指定的文件。"},
    {ERROR_PATH_NOT_FOUND, L"The system cannot find the path specified.", L"系统找不到指定的路径。"},
    {ERROR_TOO_MANY_OPEN_FILES, L"The system cannot open the file.", L"系统无法打开文件。"},
    {ERROR_ACCESS_DENIED, L"Access is denied.", L"拒绝访问。"},
    {ERROR_INVALID_HANDLE, L"The handle is invalid.", L"句柄无效。"},
    {ERROR_NOT_ENOUGH_MEMORY, L"Not enough memory resources are available to process this command.",
     L"内存资源不足，无法处理此命令。"},
    {ERROR_BAD_FORMAT, L"An attempt was made to load a program with an incorrect format.",
     L"试图加载格式不正确的程序。"},
    {ERROR_INVALID_DATA, L"The data is invalid.", L"数据无效。"},
    {ERROR_OUTOFMEMORY, L"Not enough memory resources are available to complete this operation.",
     L"内存资源不足，无法完成此操作。"},
    {ERROR_NO_MORE_FILES, L"There are no more files.", L"没有更多文件。"},
    {ERROR_WRITE_PROTECT, L"The media is write protected.", L"介质受写入保护。"},
    {ERROR_WRITE_FAULT, L"The system cannot write to the specified device.", L"系统无法写入指定的设备。"},
    {ERROR_GEN_FAILURE, L"A device attached to the system is not functioning.", L"连接到系统的某个设备没有发挥作用。"},
    {ERROR_SHARING_VIOLATION, L"The process cannot access the file because it is being used by another process.",
     L"另一个程序正在使用此文件，进程无法访问。"},
    {ERROR_NOT_SUPPORTED, L"The request is not supported.", L"不支持该请求。"},
    {ERROR_FILE_EXISTS, L"The file exists.", L"文件已存在。"},
    {ERROR_INVALID_PARAMETER, L"The parameter is incorrect.", L"参数错误。"},
    {ERROR_OPEN_FAILED, L"The system cannot open the device or file specified.", L"系统无法打开指定的设备或文件。"},
    {ERROR_DISK_FULL, L"There is not enough space on the disk.", L"磁盘空间不足。"},
    {ERROR_INSUFFICIENT_BUFFER, L"The data area passed to a system call is too small.",
     L"传递给系统调用的数据区域太小。"},
    {ERROR_INVALID_NAME, L"The filename, directory name, or volume label syntax is incorrect.",
     L"文件名、目录名或卷标语法不正确。"},
    {ERROR_MOD_NOT_FOUND, L"The specified module could not be found.", L"找不到指定的模块。"},
    {ERROR_PROC_NOT_FOUND, L"The specified procedure could not be found.", L"找不到指定的程序。"},
    {ERROR_ALREADY_EXISTS, L"Cannot create a file when that file already exists.", L"当文件已存在时，无法创建该文件。"},
    {ERROR_FILE_TOO_LARGE, L"The file size exceeds the limit allowed and cannot be saved.",
     L"文件大小超出允许的限制，无法保存。"},
    {ERROR_MORE_DATA, L"More data is available.", L"有更多数据可用。"},
    {ERROR_NO_MORE_ITEMS, L"No more data is available.", L"没有更多数据可用。"},
    {ERROR_DIRECTORY, L"The directory name is invalid.", L"目录名称无效。"},
    {ERROR_INVALID_ADDRESS, L"Attempt to access invalid address.", L"试图访问无效的地址。"},
    {ERROR_REGISTRY_IO_FAILED,
     L"An I/O operation initiated by the registry failed unrecoverably. The registry could not read in, or write "
     L"out, or flush, one of the files that contain the system's image of the registry.",
     L"由注册表发起的 I/O 操作失败，且无法恢复。注册表无法读入、写出或刷新某个包含注册表系统映像的文件。"},
    {ERROR_NO_UNICODE_TRANSLATION, L"No mapping for the Unicode character exists in the target multi-byte code page.",
     L"在目标多字节代码页中，没有此 Unicode 字符可以映射到的字符。"},
    {ERROR_NOT_FOUND, L"Element not found.", L"找不到元素。"},
    {ERROR_CANCELLED, L"The operation was canceled by the user.", L"操作已被用户取消。"},
    {ERROR_NOT_AUTHENTICATED,
     L"The operation being requested was not performed because the user has not been authenticated.",
     L"由于用户尚未通过身份验证，未执行所请求的操作。"},
    {ERROR_INTERNAL_ERROR, L"An internal error occurred.", L"发生内部错误。"},
    {ERROR_INVALID_WINDOW_HANDLE, L"Invalid window handle.", L"窗口句柄无效。"},
    {ERROR_TLW_WITH_WSCHILD, L"Cannot create a top-level child window.", L"无法创建顶级子窗口。"},
    {ERROR_UNSUPPORTED_TYPE, L"Data of this type is not supported.", L"不支持该类型的数据。"},
    {ERROR_INVALID_DATATYPE, L"The specified datatype is invalid.", L"指定的数据类型无效。"},
    {ERROR_RESOURCE_DATA_NOT_FOUND, L"The specified image file did not contain a resource section.",
     L"指定的映像文件不包含资源节。"},
    {ERROR_RESOURCE_TYPE_NOT_FOUND, L"The specified resource type cannot be found in the image file.",
     L"在映像文件中找不到指定的资源类型。"},
    {ERROR_RESOURCE_NAME_NOT_FOUND, L"The specified resource name cannot be found in the image file.",
     L"在映像文件中找不到指定的资源名称。"},
    {ERROR_DS_OUT_OF_SCOPE, L"The operation is out of scope.", L"操作超出范围。"},
    {ERROR_DS_CANT_DELETE, L"The requested delete operation could not be performed.", L"无法执行所请求的删除操作。"},

    // COM.
    {(DWORD)E_NOTIMPL, L"Not implemented", L"未实现"},
    {(DWORD)E_NOINTERFACE, L"No such interface supported", L"不支持此接口"},
    {(DWORD)E_POINTER, L"Invalid pointer", L"无效指针"},
    {(DWORD)E_ABORT, L"Operation aborted", L"操作已中止"},
    {(DWORD)E_FAIL, L"Unspecified error", L"未指定的错误"},
    {(DWORD)E_UNEXPECTED, L"Catastrophic failure", L"灾难性故障"},

    // Key providers.
    {(DWORD)NTE_BAD_UID, L"Bad UID.", L"UID 错误。"},
    {(DWORD)NTE_BAD_HASH, L"Bad Hash.", L"哈希值错误。"},
    {(DWORD)NTE_BAD_KEY, L"Bad Key.", L"密钥错误。"},
    {(DWORD)NTE_BAD_LEN, L"Bad Length.", L"长度错误。"},
    {(DWORD)NTE_BAD_DATA, L"Bad Data.", L"数据错误。"},
    {(DWORD)NTE_BAD_SIGNATURE, L"Invalid Signature.", L"签名无效。"},
    {(DWORD)NTE_BAD_VER, L"Bad Version of provider.", L"提供程序的版本错误。"},
    {(DWORD)NTE_BAD_ALGID, L"Invalid algorithm specified.", L"指定了无效的算法。"},
    {(DWORD)NTE_BAD_FLAGS, L"Invalid flags specified.", L"指定了无效的标志。"},
    {(DWORD)NTE_BAD_TYPE, L"Invalid type specified.", L"指定了无效的类型。"},
    {(DWORD)NTE_BAD_KEY_STATE, L"Key not valid for use in specified state.", L"密钥在指定状态下不可用。"},
    {(DWORD)NTE_BAD_HASH_STATE, L"Hash not valid for use in specified state.", L"哈希在指定状态下不可用。"},
    {(DWORD)NTE_NO_KEY, L"Key does not exist.", L"密钥不存在。"},
    {(DWORD)NTE_NO_MEMORY, L"Insufficient memory available for the operation.", L"可用内存不足，无法完成该操作。"},
    {(DWORD)NTE_EXISTS, L"Object already exists.", L"对象已存在。"},
    {(DWORD)NTE_PERM, L"Access denied.", L"拒绝访问。"},
    {(DWORD)NTE_NOT_FOUND, L"Object was not found.", L"找不到对象。"},
    {(DWORD)NTE_DOUBLE_ENCRYPT, L"Data already encrypted.", L"数据已加密。"},
    {(DWORD)NTE_BAD_PROVIDER, L"Invalid provider specified.", L"指定了无效的提供程序。"},
    {(DWORD)NTE_BAD_PROV_TYPE, L"Invalid provider type specified.", L"指定了无效的提供程序类型。"},
    {(DWORD)NTE_BAD_PUBLIC_KEY, L"Provider's public key is invalid.", L"提供程序的公钥无效。"},
    {(DWORD)NTE_BAD_KEYSET, L"Keyset does not exist", L"密钥集不存在"},
    {(DWORD)NTE_PROV_TYPE_NOT_DEF, L"Provider type not defined.", L"未定义提供程序类型。"},
    {(DWORD)NTE_PROV_TYPE_ENTRY_BAD, L"Provider type as registered is invalid.", L"已注册的提供程序类型无效。"},
    {(DWORD)NTE_KEYSET_NOT_DEF, L"The keyset is not defined.", L"未定义密钥集。"},
    {(DWORD)NTE_KEYSET_ENTRY_BAD, L"Keyset as registered is invalid.", L"已注册的密钥集无效。"},
    {(DWORD)NTE_PROV_TYPE_NO_MATCH, L"Provider type does not match registered value.",
     L"提供程序类型与注册的值不匹配。"},
    {(DWORD)NTE_SIGNATURE_FILE_BAD, L"The digital signature file is corrupt.", L"数字签名文件已损坏。"},
    {(DWORD)NTE_PROVIDER_DLL_FAIL, L"Provider DLL failed to initialize correctly.", L"提供程序 DLL 未能正确初始化。"},
    {(DWORD)NTE_PROV_DLL_NOT_FOUND, L"Provider DLL could not be found.", L"找不到提供程序 DLL。"},
    {(DWORD)NTE_BAD_KEYSET_PARAM, L"The Keyset parameter is invalid.", L"密钥集参数无效。"},
    {(DWORD)NTE_FAIL, L"An internal error occurred.", L"发生内部错误。"},
    {(DWORD)NTE_SYS_ERR, L"A base error occurred.", L"发生基础错误。"},
    {(DWORD)NTE_SILENT_CONTEXT, L"Provider could not perform the action since the context was acquired as silent.",
     L"由于以静默方式获取了上下文，提供程序无法执行该操作。"},
    {(DWORD)NTE_TOKEN_KEYSET_STORAGE_FULL,
     L"The security token does not have storage space available for an additional container.",
     L"安全令牌没有可用的存储空间来容纳新的容器。"},
    {(DWORD)NTE_INVALID_HANDLE, L"The supplied handle is invalid.", L"提供的句柄无效。"},
    {(DWORD)NTE_INVALID_PARAMETER, L"The parameter is incorrect.", L"参数错误。"},
    {(DWORD)NTE_BUFFER_TOO_SMALL, L"The buffer supplied to a function was too small.", L"提供给函数的缓冲区太小。"},
    {(DWORD)NTE_NOT_SUPPORTED, L"The requested operation is not supported.", L"不支持所请求的操作。"},
    {(DWORD)NTE_NO_MORE_ITEMS, L"No more data is available.", L"没有更多数据可用。"},
    {(DWORD)SEC_E_CERT_UNKNOWN, L"An unknown error occurred while processing the certificate.",
     L"处理证书时发生未知错误。"},

    // Cryptographic messages, stores and encodings.
    {(DWORD)CRYPT_E_MSG_ERROR, L"An error occurred while performing an operation on a cryptographic message.",
     L"对加密消息执行操作时出错。"},
    {(DWORD)CRYPT_E_UNKNOWN_ALGO, L"Unknown cryptographic algorithm.", L"未知的加密算法。"},
    {(DWORD)CRYPT_E_OID_FORMAT, L"The object identifier is poorly formatted.", L"对象标识符的格式不正确。"},
    {(DWORD)CRYPT_E_INVALID_MSG_TYPE, L"Invalid cryptographic message type.", L"加密消息类型无效。"},
    {(DWORD)CRYPT_E_UNEXPECTED_ENCODING, L"Unexpected cryptographic message encoding.", L"意外的加密消息编码。"},
    {(DWORD)CRYPT_E_AUTH_ATTR_MISSING,
     L"The cryptographic message does not contain an expected authenticated attribute.",
     L"加密消息不包含预期的已验证属性。"},
    {(DWORD)CRYPT_E_HASH_VALUE, L"The hash value is not correct.", L"哈希值不正确。"},
    {(DWORD)CRYPT_E_INVALID_INDEX, L"The index value is not valid.", L"索引值无效。"},
    {(DWORD)CRYPT_E_ALREADY_DECRYPTED, L"The content of the cryptographic message has already been decrypted.",
     L"加密消息的内容已被解密。"},
    {(DWORD)CRYPT_E_NOT_DECRYPTED, L"The content of the cryptographic message has not been decrypted yet.",
     L"加密消息的内容尚未解密。"},
    {(DWORD)CRYPT_E_RECIPIENT_NOT_FOUND, L"The enveloped-data message does not contain the specified recipient.",
     L"数字信封消息不包含指定的接收者。"},
    {(DWORD)CRYPT_E_CONTROL_TYPE, L"Invalid control type.", L"控制类型无效。"},
    {(DWORD)CRYPT_E_ISSUER_SERIALNUMBER, L"Invalid issuer and/or serial number.", L"颁发者或序列号无效。"},
    {(DWORD)CRYPT_E_SIGNER_NOT_FOUND, L"Cannot find the original signer.", L"找不到原始签名者。"},
    {(DWORD)CRYPT_E_ATTRIBUTES_MISSING, L"The cryptographic message does not contain all of the requested attributes.",
     L"加密消息未包含所请求的全部属性。"},
    {(DWORD)CRYPT_E_STREAM_MSG_NOT_READY, L"The streamed cryptographic message is not ready to return data.",
     L"流式加密消息尚未准备好返回数据。"},
    {(DWORD)CRYPT_E_STREAM_INSUFFICIENT_DATA,
     L"The streamed cryptographic message requires more data to complete the decode operation.",
     L"流式加密消息需要更多数据才能完成解码操作。"},
    {(DWORD)CRYPT_E_BAD_LEN, L"The length specified for the output data was insufficient.",
     L"为输出数据指定的长度不足。"},
    {(DWORD)CRYPT_E_BAD_ENCODE, L"An error occurred during encode or decode operation.", L"编码或解码操作时出错。"},
    {(DWORD)CRYPT_E_FILE_ERROR, L"An error occurred while reading or writing to a file.", L"读取或写入文件时出错。"},
    {(DWORD)CRYPT_E_NOT_FOUND, L"Cannot find object or property.", L"找不到对象或属性。"},
    {(DWORD)CRYPT_E_EXISTS, L"The object or property already exists.", L"对象或属性已存在。"},
    {(DWORD)CRYPT_E_NO_PROVIDER, L"No provider was specified for the store or object.",
     L"没有为存储或对象指定提供程序。"},
    {(DWORD)CRYPT_E_SELF_SIGNED, L"The specified certificate is self signed.", L"指定的证书是自签名证书。"},
    {(DWORD)CRYPT_E_DELETED_PREV, L"The previous certificate or CRL context was deleted.",
     L"前一个证书或 CRL 上下文已被删除。"},
    {(DWORD)CRYPT_E_NO_MATCH, L"Cannot find the requested object.", L"找不到所请求的对象。"},
    {(DWORD)CRYPT_E_NO_KEY_PROPERTY, L"The certificate does not have a property that references a private key.",
     L"证书没有引用私钥的属性。"},
    {(DWORD)CRYPT_E_NO_DECRYPT_CERT, L"Cannot find the certificate and private key to use for decryption.",
     L"找不到用于解密的证书和私钥。"},
    {(DWORD)CRYPT_E_BAD_MSG, L"Not a cryptographic message or the cryptographic message is not formatted correctly.",
     L"不是加密消息，或加密消息的格式不正确。"},
    {(DWORD)CRYPT_E_NO_SIGNER,
     L"The signed cryptographic message does not have a signer for the specified signer index.",
     L"已签名的加密消息中没有指定签名者索引对应的签名者。"},
    {(DWORD)CRYPT_E_PENDING_CLOSE, L"Final closure is pending until additional frees or closes.",
     L"最终关闭将推迟到其余的释放或关闭操作完成之后。"},
    {(DWORD)CRYPT_E_REVOKED, L"The certificate is revoked.", L"证书已被吊销。"},
    {(DWORD)CRYPT_E_NO_REVOCATION_DLL, L"No Dll or exported function was found to verify revocation.",
     L"找不到用于验证吊销状态的 DLL 或导出函数。"},
    {(DWORD)CRYPT_E_NO_REVOCATION_CHECK, L"The revocation function was unable to check revocation for the certificate.",
     L"吊销功能无法检查该证书的吊销状态。"},
    {(DWORD)CRYPT_E_REVOCATION_OFFLINE,
     L"The revocation function was unable to check revocation because the revocation server was offline.",
     L"吊销服务器处于脱机状态，吊销功能无法检查吊销状态。"},
    {(DWORD)CRYPT_E_NOT_IN_REVOCATION_DATABASE, L"The certificate is not in the revocation server's database.",
     L"证书不在吊销服务器的数据库中。"},
    {(DWORD)CRYPT_E_INVALID_X500_STRING,
     L"The string contains an invalid X500 name attribute key, oid, value or delimiter.",
     L"字符串包含无效的 X500 名称属性键、OID、值或分隔符。"},
    {(DWORD)CRYPT_E_SECURITY_SETTINGS, L"The cryptographic operation failed due to a local security option setting.",
     L"由于本地安全选项的设置，加密操作失败。"},
    {(DWORD)CRYPT_E_NO_TRUSTED_SIGNER,
     L"None of the signers of the cryptographic message or certificate trust list is trusted.",
     L"加密消息或证书信任列表的签名者均不受信任。"},
    {(DWORD)CRYPT_E_MISSING_PUBKEY_PARA, L"The public key's algorithm parameters are missing.",
     L"缺少公钥的算法参数。"},
    {(DWORD)CRYPT_E_ASN1_INTERNAL, L"ASN1 internal encode or decode error.", L"ASN1 内部编码或解码错误。"},
    {(DWORD)CRYPT_E_ASN1_EOD, L"ASN1 unexpected end of data.", L"ASN1 数据意外结束。"},
    {(DWORD)CRYPT_E_ASN1_CORRUPT, L"ASN1 corrupted data.", L"ASN1 数据已损坏。"},
    {(DWORD)CRYPT_E_ASN1_LARGE, L"ASN1 value too large.", L"ASN1 值太大。"},
    {(DWORD)CRYPT_E_ASN1_CONSTRAINT, L"ASN1 constraint violated.", L"违反 ASN1 约束。"},
    {(DWORD)CRYPT_E_ASN1_MEMORY, L"ASN1 out of memory.", L"ASN1 内存不足。"},
    {(DWORD)CRYPT_E_ASN1_OVERFLOW, L"ASN1 buffer overflow.", L"ASN1 缓冲区溢出。"},
    {(DWORD)CRYPT_E_ASN1_BADPDU, L"ASN1 function not supported for this PDU.", L"此 PDU 不支持该 ASN1 函数。"},
    {(DWORD)CRYPT_E_ASN1_BADARGS, L"ASN1 bad arguments to function call.", L"ASN1 函数调用的参数错误。"},
    {(DWORD)CRYPT_E_ASN1_BADTAG, L"ASN1 bad tag value met.", L"遇到错误的 ASN1 标记值。"},

    // Trust verification and certificate chains.
    {(DWORD)TRUST_E_SYSTEM_ERROR, L"A system-level error occurred while verifying trust.",
     L"验证信任时发生系统级错误。"},
    {(DWORD)TRUST_E_NO_SIGNER_CERT, L"The certificate for the signer of the message is invalid or not found.",
     L"消息签名者的证书无效或找不到。"},
    {(DWORD)TRUST_E_COUNTER_SIGNER, L"One of the counter signatures was invalid.", L"某个副署签名无效。"},
    {(DWORD)TRUST_E_CERT_SIGNATURE, L"The signature of the certificate cannot be verified.", L"无法验证证书的签名。"},
    {(DWORD)TRUST_E_TIME_STAMP, L"The timestamp signature and/or certificate could not be verified or is malformed.",
     L"无法验证时间戳签名或证书，或者其格式不正确。"},
    {(DWORD)TRUST_E_BAD_DIGEST, L"The digital signature of the object did not verify.", L"对象的数字签名未通过验证。"},
    {(DWORD)TRUST_E_BASIC_CONSTRAINTS, L"A certificate's basic constraint extension has not been observed.",
     L"未遵守证书的基本约束扩展。"},
    {(DWORD)TRUST_E_PROVIDER_UNKNOWN, L"Unknown trust provider.", L"未知的信任提供程序。"},
    {(DWORD)TRUST_E_ACTION_UNKNOWN,
     L"The trust verification action specified is not supported by the specified trust provider.",
     L"指定的信任提供程序不支持所指定的信任验证操作。"},
    {(DWORD)TRUST_E_SUBJECT_FORM_UNKNOWN,
     L"The form specified for the subject is not one supported or known by the specified trust provider.",
     L"指定的信任提供程序不支持或无法识别为主题指定的形式。"},
    {(DWORD)TRUST_E_SUBJECT_NOT_TRUSTED, L"The subject is not trusted for the specified action.",
     L"该主题对于指定的操作不受信任。"},
    {(DWORD)TRUST_E_NOSIGNATURE, L"No signature was present in the subject.", L"主题中不存在签名。"},
    {(DWORD)CERT_E_EXPIRED,
     L"A required certificate is not within its validity period when verifying against the current system clock or "
     L"the timestamp in the signed file.",
     L"按当前系统时钟或签名文件中的时间戳验证时，所需的证书不在其有效期内。"},
    {(DWORD)CERT_E_VALIDITYPERIODNESTING, L"The validity periods of the certification chain do not nest correctly.",
     L"证书链中各证书的有效期没有正确嵌套。"},
    {(DWORD)CERT_E_ROLE, L"A certificate that can only be used as an end-entity is being used as a CA or vice versa.",
     L"只能用作最终实体的证书被用作 CA 证书，或者相反。"},
    {(DWORD)CERT_E_PATHLENCONST, L"A path length constraint in the certification chain has been violated.",
     L"违反了证书链中的路径长度约束。"},
    {(DWORD)CERT_E_CRITICAL, L"A certificate contains an unknown extension that is marked 'critical'.",
     L"证书包含标记为“关键”的未知扩展。"},
    {(DWORD)CERT_E_PURPOSE, L"A certificate being used for a purpose other than the ones specified by its CA.",
     L"证书被用于其 CA 指定用途以外的用途。"},
    {(DWORD)CERT_E_ISSUERCHAINING, L"A parent of a given certificate in fact did not issue that child certificate.",
     L"给定证书的上级证书实际上并未颁发该下级证书。"},
    {(DWORD)CERT_E_MALFORMED,
     L"A certificate is missing or has an empty value for an important field, such as a subject or issuer name.",
     L"证书缺少重要字段（如使用者或颁发者名称），或其值为空。"},
    {(DWORD)CERT_E_UNTRUSTEDROOT,
     L"A certificate chain processed, but terminated in a root certificate which is not trusted by the trust "
     L"provider.",
     L"已处理证书链，但该证书链终止于不受信任提供程序信任的根证书。"},
    {(DWORD)CERT_E_CHAINING, L"A certificate chain could not be built to a trusted root authority.",
     L"无法建立到受信任根颁发机构的证书链。"},
    {(DWORD)TRUST_E_FAIL, L"Generic trust failure.", L"一般性信任失败。"},
    {(DWORD)CERT_E_REVOKED, L"A certificate was explicitly revoked by its issuer.", L"证书已被其颁发者明确吊销。"},
    {(DWORD)CERT_E_UNTRUSTEDTESTROOT,
     L"The certification path terminates with the test root which is not trusted with the current policy settings.",
     L"证书路径终止于测试根证书，而当前的策略设置不信任该证书。"},
    {(DWORD)CERT_E_REVOCATION_FAILURE,
     L"The revocation process could not continue - the certificate(s) could not be checked.",
     L"吊销检查无法继续 - 无法检查证书。"},
    {(DWORD)CERT_E_CN_NO_MATCH, L"The certificate's CN name does not match the passed value.",
     L"证书的 CN 名称与传入的值不匹配。"},
    {(DWORD)CERT_E_WRONG_USAGE, L"The certificate is not valid for the requested usage.",
     L"证书对于所请求的用途无效。"},
    {(DWORD)TRUST_E_EXPLICIT_DISTRUST, L"The certificate was explicitly marked as untrusted by the user.",
     L"用户已明确将该证书标记为不受信任。"},
    {(DWORD)CERT_E_UNTRUSTEDCA,
     L"A certification chain processed correctly, but one of the CA certificates is not trusted by the policy "
     L"provider.",
     L"证书链已正确处理，但其中一个 CA 证书不受策略提供程序信任。"},
    {(DWORD)CERT_E_INVALID_POLICY, L"The certificate has invalid policy.", L"证书的策略无效。"},
    {(DWORD)CERT_E_INVALID_NAME,
     L"The certificate has an invalid name. The name is not included in the permitted list or is explicitly "
     L"excluded.",
     L"证书的名称无效。该名称不在允许的列表中，或已被明确排除。"},

    // Smart cards.
    {(DWORD)SCARD_F_INTERNAL_ERROR, L"An internal consistency check failed.", L"内部一致性检查失败。"},
    {(DWORD)SCARD_E_CANCELLED, L"The action was cancelled by an SCardCancel request.",
     L"该操作已被 SCardCancel 请求取消。"},
    {(DWORD)SCARD_E_INVALID_HANDLE, L"The supplied handle was invalid.", L"提供的句柄无效。"},
    {(DWORD)SCARD_E_INVALID_PARAMETER, L"One or more of the supplied parameters could not be properly interpreted.",
     L"无法正确解释所提供的一个或多个参数。"},
    {(DWORD)SCARD_E_INVALID_TARGET, L"Registry startup information is missing or invalid.",
     L"注册表中的启动信息缺失或无效。"},
    {(DWORD)SCARD_E_NO_MEMORY, L"Not enough memory available to complete this command.",
     L"可用内存不足，无法完成此命令。"},
    {(DWORD)SCARD_F_WAITED_TOO_LONG, L"An internal consistency timer has expired.", L"内部一致性计时器已超时。"},
    {(DWORD)SCARD_E_INSUFFICIENT_BUFFER,
     L"The data buffer to receive returned data is too small for the returned data.",
     L"用于接收返回数据的缓冲区太小。"},
    {(DWORD)SCARD_E_UNKNOWN_READER, L"The specified reader name is not recognized.", L"无法识别指定的读卡器名称。"},
    {(DWORD)SCARD_E_TIMEOUT, L"The user-specified timeout value has expired.", L"已超过用户指定的超时值。"},
    {(DWORD)SCARD_E_SHARING_VIOLATION, L"The smart card cannot be accessed because of other connections outstanding.",
     L"由于存在其他未完成的连接，无法访问智能卡。"},
    {(DWORD)SCARD_E_NO_SMARTCARD, L"The operation requires a Smart Card, but no Smart Card is currently in the device.",
     L"该操作需要智能卡，但设备中当前没有智能卡。"},
    {(DWORD)SCARD_E_UNKNOWN_CARD, L"The specified smart card name is not recognized.", L"无法识别指定的智能卡名称。"},
    {(DWORD)SCARD_E_CANT_DISPOSE, L"The system could not dispose of the media in the requested manner.",
     L"系统无法按所请求的方式处置介质。"},
    {(DWORD)SCARD_E_PROTO_MISMATCH,
     L"The requested protocols are incompatible with the protocol currently in use with the smart card.",
     L"所请求的协议与智能卡当前使用的协议不兼容。"},
    {(DWORD)SCARD_E_NOT_READY, L"The reader or smart card is not ready to accept commands.",
     L"读卡器或智能卡尚未准备好接受命令。"},
    {(DWORD)SCARD_E_INVALID_VALUE, L"One or more of the supplied parameters values could not be properly interpreted.",
     L"无法正确解释所提供的一个或多个参数值。"},
    {(DWORD)SCARD_E_SYSTEM_CANCELLED, L"The action was cancelled by the system, presumably to log off or shut down.",
     L"该操作已被系统取消，可能是因为注销或关机。"},
    {(DWORD)SCARD_F_COMM_ERROR, L"An internal communications error has been detected.", L"检测到内部通信错误。"},
    {(DWORD)SCARD_F_UNKNOWN_ERROR, L"An internal error has been detected, but the source is unknown.",
     L"检测到内部错误，但来源不明。"},
    {(DWORD)SCARD_E_NOT_TRANSACTED, L"An attempt was made to end a non-existent transaction.",
     L"试图结束一个不存在的事务。"},
    {(DWORD)SCARD_E_READER_UNAVAILABLE, L"The specified reader is not currently available for use.",
     L"指定的读卡器当前不可用。"},
    {(DWORD)SCARD_E_NO_SERVICE, L"The Smart Card Resource Manager is not running.", L"智能卡资源管理器未运行。"},
    {(DWORD)SCARD_E_SERVICE_STOPPED, L"The Smart Card Resource Manager has shut down.", L"智能卡资源管理器已关闭。"},
    {(DWORD)SCARD_E_NO_READERS_AVAILABLE, L"Cannot find a smart card reader.", L"找不到智能卡读卡器。"},
    {(DWORD)SCARD_W_UNSUPPORTED_CARD,
     L"The reader cannot communicate with the smart card, due to ATR configuration conflicts.",
     L"由于 ATR 配置冲突，读卡器无法与智能卡通信。"},
    {(DWORD)SCARD_W_UNRESPONSIVE_CARD, L"The smart card is not responding to a reset.", L"智能卡对重置没有响应。"},
    {(DWORD)SCARD_W_UNPOWERED_CARD,
     L"Power has been removed from the smart card, so that further communication is not possible.",
     L"智能卡已断电，无法继续通信。"},
    {(DWORD)SCARD_W_RESET_CARD, L"The smart card has been reset, so any shared state information is invalid.",
     L"智能卡已被重置，所有共享的状态信息均已失效。"},
    {(DWORD)SCARD_W_REMOVED_CARD, L"The smart card has been removed, so that further communication is not possible.",
     L"智能卡已被移除，无法继续通信。"},
    {(DWORD)SCARD_W_SECURITY_VIOLATION, L"Access was denied because of a security violation.",
     L"由于违反安全规定，访问被拒绝。"},
    {(DWORD)SCARD_W_WRONG_CHV, L"The card cannot be accessed because the wrong PIN was presented.",
     L"提供的 PIN 码错误，无法访问该卡。"},
    {(DWORD)SCARD_W_CHV_BLOCKED,
     L"The card cannot be accessed because the maximum number of PIN entry attempts has been reached.",
     L"PIN 码输入次数已达上限，无法访问该卡。"},
    {(DWORD)SCARD_W_EOF, L"The end of the smart card file has been reached.", L"已到达智能卡文件的末尾。"},
    {(DWORD)SCARD_W_CANCELLED_BY_USER, L"The action was cancelled by the user.", L"该操作已被用户取消。"},
    {(DWORD)SCARD_W_CARD_NOT_AUTHENTICATED, L"No PIN was presented to the smart card.", L"未向智能卡提供 PIN 码。"},

    // TPM. These read as Windows' older wording, without a "TPM 1.2:"
    // prefix: 0x80280009 is what an own code without a text is shown with,
    // and there it has to read as the generic failure it stands for.
    {(DWORD)TPM_E_FAIL, L"The operation failed.", L"操作失败。"},
    {(DWORD)TPM_E_BAD_HANDLE, L"The handle is incorrect.", L"句柄不正确。"},
};

// Returns the first row whose code equals the id, or null; the pointer refers into the static
// table and stays valid for the program's life.
const SystemMessage* FindSystemMessage(DWORD code) {
    // A Win32 error in HRESULT form has the error's own text.
    if ((code & 0xFFFF0000u) == 0x80070000u) {
        // Keeps the low word, which is the Win32 number: 0x80070002 becomes 0x00000002 and is
        // matched against the Win32 rows. If no Win32 row has that number, the HRESULT is not
        // looked up again in its full form, so the lookup fails.
        code &= 0xFFFFu;
    }
    // A linear scan, so the order of rows affects nothing except duplicates: if two rows ever
    // carry the same value, the earlier one shadows the later one.
    for (const SystemMessage& m : kSystemMessages) {
        if (m.code == code) {
            return &m;
        }
    }
    // A null result is turned into ERROR_MR_MID_NOT_FOUND by SystemText, which is what callers see
    // for any id absent from the table.
    return nullptr;
}

// The default languages stand for the user's interface language, as the
// system would show its own texts in the language of the desktop.
bool UsesChineseTexts(DWORD languageId) {
    // LANGID is 16 bits, so the cast keeps only the low word of languageId. The zero test below
    // still looks at the full DWORD.
    LANGID language = (LANGID)languageId;
    // Three inputs mean "default": zero, the neutral default and the neutral system default. Every
    // other language id is used exactly as given, with no fallback to the user's language when the
    // table lacks that language.
    if (languageId == 0 || language == MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT) ||
        language == MAKELANGID(LANG_NEUTRAL, SUBLANG_SYS_DEFAULT)) {
        // The user's interface language replaces the default ids. A default id therefore gives
        // Chinese texts only on a desktop whose UI language is Simplified Chinese, and English
        // everywhere else.
        language = GetUserDefaultUILanguage();
    }
    // Exactly the language of the program's Chinese string table, so that a
    // message box never mixes the two languages.
    return language == MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);
}

// True only when FORMAT_MESSAGE_FROM_SYSTEM is set, neither FORMAT_MESSAGE_FROM_STRING nor
// FORMAT_MESSAGE_FROM_HMODULE is set, and buffer is non-null. Other flag bits,
// FORMAT_MESSAGE_ALLOCATE_BUFFER among them, pass unchecked and are acted on later, if at all, by
// StoreText. The null test covers both uses of buffer: a destination array, or the address where
// an allocated pointer is written.
bool CheckFlags(DWORD flags, const void* buffer) {
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || (flags & (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE)) ||
        !buffer) {
        // Both entry points return 0 straight after this, so the caller learns the reason only
        // from GetLastError.
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

// The text of a code with the line end the system's texts carry; null with
// the last error set when there is none.
const wchar_t* SystemText(DWORD messageId, DWORD languageId, std::wstring* text) {
    // messageId may be a Win32 number, its 0x8007xxxx HRESULT form or another HRESULT in the
    // table; FindSystemMessage handles the reduction.
    const SystemMessage* m = FindSystemMessage(messageId);
    // An unknown id fails before the language is considered, so the result does not depend on
    // languageId here.
    if (!m) {
        // Callers return 0 without touching their output, so the caller's buffer is left unchanged
        // and nothing is allocated.
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        // The caller's string is left untouched on this path.
        return nullptr;
    }
    *text = UsesChineseTexts(languageId) ? m->chinese : m->english;
    *text += L"\r\n";
    // The pointer is only a non-null success signal. Callers read the string object itself
    // afterwards, and the pointer would go stale as soon as *text is modified. For a known id the
    // text is never empty, because it always ends with the two line-end characters.
    return text->c_str();
}

// Stores `len` characters and a terminator, in a new LocalAlloc buffer of at
// least `size` characters or in the caller's buffer of `size` characters.
template <typename Char>
DWORD StoreText(DWORD flags, const Char* text, size_t len, Char* buffer, DWORD size) {
    // Points at the allocated block or at the caller's array; both branches below leave it set
    // before the copy.
    Char* out;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER, size is a minimum allocation, not a limit, so this
    // branch never reports a too-small buffer.
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        // The block holds the text plus its terminator, or size characters if that is more. For
        // example, len 20 with size 0 gives 21 characters, and len 20 with size 64 gives 64
        // characters, all zeroed by LMEM_ZEROINIT, so the tail past the terminator reads as zeros.
        size_t chars = len + 1 > size ? len + 1 : size;
        // The count is in characters, so the byte size is scaled by sizeof(Char): one byte per
        // unit for the 8-bit form and two for the wide form.
        out = static_cast<Char*>(LocalAlloc(LMEM_ZEROINIT, chars * sizeof(Char)));
        // A failed allocation writes nothing through buffer, so the caller's pointer variable
        // keeps whatever it held before.
        if (!out) {
            // ERROR_NOT_ENOUGH_MEMORY is set explicitly so the caller sees this reason whatever
            // LocalAlloc left as the last error.
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            // Zero is the failure return, just as on the too-small path below.
            return 0;
        }
        *reinterpret_cast<Char**>(buffer) = out;
    } else {
        // The caller's array must hold the terminator as well. With len 20, a size of 20 fails and
        // a size of 21 succeeds. Nothing is written on failure, not even a partial text.
        if (len + 1 > size) {
            // Both entry points pass this result straight through, so the caller gets 0 and this
            // error.
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        // The caller's array is used as is; anything past the terminator keeps its old contents.
        out = buffer;
    }
    // Copies exactly len units. The text's own terminator is not copied; the next line writes it,
    // so the output ends correctly even when a block of size characters is longer than the text.
    memcpy(out, text, len * sizeof(Char));
    // Index len is within bounds in both branches: the allocation has at least len + 1 characters,
    // and the caller's array passed the len + 1 check.
    out[len] = 0;
    // The count excludes the terminator, as FormatMessage does: for "Access is denied.\r\n" the
    // result is 19. It is in units of Char, so bytes for the 8-bit form and wide characters for
    // the wide form.
    return (DWORD)len;
}

}  // namespace

// The 8-bit entry point. It shares the lookup and language choice with FormatMessageW, and differs
// only in converting the finished wide text to ANSI before storing it. source and arguments are
// not used on the shown path, and size is counted in bytes.
DWORD FormatMessageA(DWORD flags,
                     LPCVOID source,
                     DWORD messageId,
                     DWORD languageId,
                     LPSTR buffer,
                     DWORD size,
                     va_list* arguments) {
    // The flags and buffer are checked before any lookup, so a bad call never allocates.
    if (!CheckFlags(flags, buffer)) {
        return 0;
    }
    // Holds the wide text, line end included, until it has been converted.
    std::wstring wide;
    // On failure the last error is already ERROR_MR_MID_NOT_FOUND from SystemText.
    if (!SystemText(messageId, languageId, &wide)) {
        return 0;
    }
    // The 8-bit text is in the ANSI code page, as the system's is.
    int bytes = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), (int)wide.size(), nullptr, 0, nullptr, nullptr);
    // The first call only measures the converted length. A non-positive measurement leaves the
    // string empty, and the second conversion is then skipped. Characters the ANSI code page
    // cannot hold become its default character, because no default character is passed.
    std::string text(bytes > 0 ? (size_t)bytes : 0, '\0');
    // The string was sized to exactly bytes, so the second call fills it completely and adds no
    // terminator of its own; StoreText writes that.
    if (bytes > 0) {
        // The length is passed explicitly rather than as -1, so the output contains no terminating
        // zero and text.size() is exactly the converted byte count.
        WideCharToMultiByte(CP_ACP, 0, wide.c_str(), (int)wide.size(), text.data(), bytes, nullptr, nullptr);
    }
    // The length is in bytes, which can exceed the number of characters. In a double-byte ANSI
    // code page, a five-character Chinese text plus its line end is 7 wide characters but 12
    // bytes, so a caller's fixed buffer must be sized in bytes.
    return StoreText(flags, text.c_str(), text.size(), buffer, size);
}

// The wide entry point. It takes the same path as FormatMessageA without the code page conversion,
// so its length and size are counted in wchar_t units. As in the 8-bit form, source and arguments
// are not used on this path.
DWORD FormatMessageW(DWORD flags,
                     LPCVOID source,
                     DWORD messageId,
                     DWORD languageId,
                     LPWSTR buffer,
                     DWORD size,
                     va_list* arguments) {
    // The same checks as the 8-bit form, so both entry points reject exactly the same flag and
    // buffer combinations.
    if (!CheckFlags(flags, buffer)) {
        return 0;
    }
    // The text is built here and copied out by StoreText; the caller never receives a pointer into
    // this string.
    std::wstring text;
    // The result pointer matters only as a success test; the text is read back from the string
    // itself.
    if (!SystemText(messageId, languageId, &text)) {
        return 0;
    }
    // The copy is in wide characters. "Access is denied.\r\n" needs a size of at least 20: 19
    // characters plus the terminator.
    return StoreText(flags, text.c_str(), text.size(), buffer, size);
}
