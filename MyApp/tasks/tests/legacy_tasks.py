# Independent writer of whole older task archives (".knf") and, for each,
# the field values a task must hold once read and converted:
#     python3 legacy_tasks.py OUTDIR MASK SECRETS
# MASK is the XOR mask of the oldest secret fields; SECRETS holds lines
# "text<TAB>hex" with the protected form of each secret text of the newer
# archives. Writes OUTDIR/NAME.knf and OUTDIR/NAME.expect per fixture.
import datetime, os, struct, sys, time

out = sys.argv[1]
MASK = int(sys.argv[2], 0)
SECRETS = {}
with open(sys.argv[3], encoding='utf-8') as f:
    for line in f:
        line = line.rstrip('\r\n')
        if line:
            text, hexed = line.split('\t')
            SECRETS[text] = bytes.fromhex(hexed)

SENTINEL = b'\xEE\xEESENTINEL-NEVER-READ'
EPOCH_DIFF = 11644473600   # seconds from 1601-01-01 to 1970-01-01


def filetime_utc(dt):
    return (int((dt - datetime.datetime(1970, 1, 1)).total_seconds()) + EPOCH_DIFF) * 10000000


FT_2000 = filetime_utc(datetime.datetime(2000, 1, 1))
# 8888-01-01 00:00:00 local time, as UTC.
FT_8888 = (int(time.mktime((8888, 1, 1, 0, 0, 0, 0, 0, -1))) + EPOCH_DIFF) * 10000000


# --- primitives, the same encodings as legacy_lists.py / legacy_fields.py ---

def count(n):
    if n < 0xFFFF:
        return struct.pack('<H', n)
    if n < 0xFFFFFFFF:
        return struct.pack('<HI', 0xFFFF, n)
    return struct.pack('<HIQ', 0xFFFF, 0xFFFFFFFF, n)


def pad4(b):
    return b + b'\0' * (-len(b) % 4)


def masked(data):
    out = bytearray(data)
    for i in range(0, len(out) - len(out) % 4, 4):
        w, = struct.unpack_from('<I', out, i)
        struct.pack_into('<I', out, i, w ^ MASK)
    return bytes(out)


def pattern(s):
    return b''.join(struct.pack('<I', ord(c)) for c in s) + b'\0\0\0\0'


class Archive:
    def __init__(self, version, wide):
        self.v = version
        self.wide = wide
        self.b = bytearray()

    def raw(self, data):
        self.b += data

    def u8(self, x):
        self.b += struct.pack('<B', x & 0xFF)

    def u16(self, x):
        self.b += struct.pack('<H', x & 0xFFFF)

    def u32(self, x):
        self.b += struct.pack('<I', x & 0xFFFFFFFF)

    def u64(self, x):
        self.b += struct.pack('<Q', x)

    def dbl(self, x):
        self.b += struct.pack('<d', x)

    def string(self, s, n):
        """A string into a field of n units; returns the text as read."""
        if not s:
            self.u32(0)
            return ''
        if self.wide:
            assert len(s) + 1 <= n, (s, n)   # a longer wide string is not consumed by the reader
            d = s.encode('utf-16-le') + b'\0\0'
            self.u32(len(d) // 2)
            self.raw(d)
            return s
        d = s.encode('cp1252')
        self.u32(len(d))
        self.raw(d)
        return s[:n - 1]

    def heap_string(self, s):
        if not s:
            self.u32(0)
            return ''
        if self.wide:
            d = s.encode('utf-16-le') + b'\0\0'
            self.u32(len(d) // 2)
        else:
            d = s.encode('cp1252')
            self.u32(len(d))
        self.raw(d)
        return s

    def password(self, s, n=64):
        if self.v > 0x36020105:
            if s not in SECRETS:
                raise SystemExit('no protected form of %r in the secrets file' % s)
            blob = SECRETS[s]
            length, = struct.unpack_from('<I', blob)
            assert len(blob) == 4 + length + (-length % 4)
            self.raw(blob)
            return s
        assert n == 64 and len(s) <= 31
        self.raw(masked((s.encode('utf-16-le') + b'\0' * 64)[:64]))
        return s

    def logon(self, triple):
        if not triple:
            self.u32(0)
            return
        d = '\0'.join(triple).encode('utf-16-le') + b'\0\0'
        self.u32(len(d) // 2)
        self.raw(masked(d))

    def exclusion_list(self, items):
        """items: (text, IsFolder, IsInclude, flags); element form by version."""
        recs, block = b'', b''
        for text, folder, include, flags in items:
            data = text.encode('utf-16-le') + b'\0\0' if self.wide else text.encode('cp1252') + b'\0'
            name = max(text.rfind('\\'), text.rfind('/'), text.rfind(':')) + 1
            if self.v >= 0x35040005:
                head = struct.pack('<BBBBI', folder, include, flags, 0, name)
            else:
                head = struct.pack('<HHI', 0x100 | folder, 0x300 | flags, name)
            recs += head + struct.pack('<III', 0, len(data), len(block))
            block += pad4(data)
        self.raw(count(len(items)))
        if items:
            self.raw(recs + count(len(block)) + block)

    def rename_list(self, rules, element_form):
        recs, block = b'', b''
        for old, new in rules:
            o, n = pattern(old), pattern(new)
            head = struct.pack('<i', len(o)) if element_form else struct.pack('<iI', len(o), 0)
            recs += head + struct.pack('<III', 0, len(o) + len(n), len(block))
            block += o + n
        self.raw(count(len(rules)))
        if rules:
            self.raw(recs + count(len(block)) + block)


# --- one task record ---

BASE = dict(
    guid=None, bActive=1, ftLast=0x01D9A1B2C3D4E5F6,
    bDetectMoveFile=1, bDeleteTargetOnly=0, bVSSCheckOpen=0, bUseFirewall=0, bUseVolumeShadowCopy=0,
    bDesignatedTimeRange=0, iTimeType=0, ftFrom=0x01D0000011112222, ftTo=0x01E0000033334444, bBackupNoChanged=0,
    bExclude=0, bIncludeDir=1, iDirection=0, bProtectReadOnly=0, bCopyEmptyFolder=1, bDeleteEmptyFolder=1,
    bCopyToSameDirectory=0,
    szDevice1='', szDevice2='', szFolder1='C:\\Data\\', szFolder2='E:\\Mirror\\',
    szTaskName='', bAutoName=0, dwTaskID=0, szTypes='*.*',
    K=0,
    # FTP settings
    szServer='ftp.example.com', szUser='alice', szPassword='ftp-pw', iTimeOut=45, iPort=2121,
    iTransferType=0, bPassive=1, bSupportFrontPage=0, bProtectDataChannel=1, uCodePage=1252,
    iCaseConvert=1, bGetAccurateTime=1, bCallCwdFirst=1, szAsciiTypes='*.txt;*.htm',
    # encryption
    dwEncryptOpt=0, bRememberPassword=1, szCryptDes='', szNoCompressTypes='', szCryptPassword='',
    logon1=None, logon2=None,
    svcFlag=0, szSvcUser='svc-user', szSvcPassword='svc-pw',
    DeleteMode2=0, DeleteMode=1, iOldDays=30,
    ScheduleMode=8, wType=2, wMinB=15, wHourB=3, wMinInterval=30, dNextStartTime=46000.5,
    wRunCount=4, wStartDelay=20, dwDayWord=0x00FFFF00,
    bBackup=0, bEncryptBackup=0, dwSubFolderMode=2, iRetryCount=5, backupFolder='',
    bLog=1, iMaxLogDays=30, iNumOK=11, iNumFail=2, dwLastError=0,
    bFirstLevelFolderOnly=0, szExcludeSub='', include=0, exclusions=[], bIgnoreReparsePoint=0,
    bAttachNumber=0, renames=[],
    bWaitForAppEnd=0, bRunWhenExitCodeIs0=0, szApp1='', szArg1='', szApp2='', szArg2='', iRunTaskIDs=0,
    szAddonDLL='',
    bSaveLogFile=0, logPreserve=30, bSendMail=0, iMailLogCondition=0, szLogFile='', szSubject='', szAddress='',
    dwFullBackupMinutes=0, backupPreserve=45, bUseTempFile=0, bResumeFromBreakPoint=0,
    ftLastFullBack=0x01DA000055556666,
    bOnlyExportFailedItems=0, bRunWhenHaveFile=0, wPastDays=9, iNumOfThread=2, bIgnoreDstDifference=1,
    szMailUser='', szMailPassword='',
    szTimeZoneKey='', tz=(0, 0, 0), bDaylightAdjust=0,
    bModifyAttribute=0, wAttributes=0, szAttributeTypes='', szAttributeFolders='',
    pszWriters='',
    zipProtect=0, zipPassword='', zipAlgorithm=3, bZipBackup=0, bOnlyScanSourceFolder=0,
    iIgnoreChanged=0,
    bNoCopyLargeFileAtDaytime=0, dwLargeFileSizeMB=20, bLimitSpeed=0, limits=None,
    iPublicKey=0, szKeyFile='', wPastMins=0,
    encryptName=0,
    s3Access='s3-access', s3Secret='s3-secret', s3Reduced=0, s3Region=0, bUseHttpProxy=0,
    davUser='dav-user', davPassword='dav-pw', davPort=443,
    metadata='',
    iVerification=0, iPriority=0, bBackupNewFile=0,
)


def record(a, t):
    """Writes one legacy task record; returns the expected fields."""
    v = a.v
    E = {}
    ftp = {}     # the legacy FTP settings as read
    E['guid'] = t['guid'].hex()
    a.raw(t['guid'])
    a.u32(t['bActive']); E['bActive'] = t['bActive']
    a.u64(t['ftLast']); E['ftLast'] = t['ftLast']
    a.u8(0x5C)
    a.u16(0xAA55)
    a.u8(t['bDetectMoveFile'])
    E['Delete.bDetectMoveFile'] = 0 if v < 0x35040105 else t['bDetectMoveFile']
    a.u8(t['bDeleteTargetOnly'])
    E['Delete.bDeleteTargetOnly'] = 1 if v <= 0x35000208 else t['bDeleteTargetOnly']
    a.u8(t['bVSSCheckOpen'])
    a.u8(t['bUseFirewall']); ftp['bUseFirewall'] = t['bUseFirewall']
    a.u8(t['bUseVolumeShadowCopy']); E['VSS.bUseVolumeShadowCopy'] = t['bUseVolumeShadowCopy']
    # "ForceCreateVSS" is 0 in the test.
    E['VSS.bVSSCheckOpen'] = (1 if t['bUseVolumeShadowCopy'] else 0) if v < 0x36010006 else t['bVSSCheckOpen']

    a.u32(t['bDesignatedTimeRange']); a.u32(t['iTimeType'])
    E['Filter.bDesignatedTimeRange'] = t['bDesignatedTimeRange']
    a.u64(t['ftFrom'])
    if v < 0x30060100:
        E['Filter.ftFrom'] = FT_2000
        E['Filter.ftTo'] = 0
        E['Filter.iTimeType'] = 1 if t['iTimeType'] == 0 else 0
        E['Filter.bBackupNoChanged'] = 0
    else:
        E['Filter.ftFrom'] = t['ftFrom']
        E['Filter.iTimeType'] = t['iTimeType']
        a.u64(t['ftTo'])
        E['Filter.ftTo'] = FT_8888 if v < 0x34020005 and t['iTimeType'] == 1 else t['ftTo']
        if v >= 0x30060104:
            a.u32(t['bBackupNoChanged'])
            E['Filter.bBackupNoChanged'] = t['bBackupNoChanged']
        else:
            E['Filter.bBackupNoChanged'] = 0
    a.u32(t['bExclude']); a.u32(t['bIncludeDir'])
    E['Filter.bExclude'] = t['bExclude']; E['Filter.bIncludeDir'] = t['bIncludeDir']
    a.u32(t['iDirection'])
    E['General.iDirection'] = E['iRunDirection'] = t['iDirection']
    a.u32(t['bProtectReadOnly']); E['CopyOptions.bProtectReadOnly'] = t['bProtectReadOnly']
    if v > 0x10001071:
        a.u32(t['bCopyEmptyFolder']); E['CopyOptions.bCopyEmptyFolder'] = t['bCopyEmptyFolder']
    else:
        E['CopyOptions.bCopyEmptyFolder'] = 1
    if v > 0x10001072:
        a.u32(t['bDeleteEmptyFolder']); E['Delete.bDeleteEmptyFolder'] = t['bDeleteEmptyFolder']
    else:
        E['Delete.bDeleteEmptyFolder'] = 1
    a.u32(t['bCopyToSameDirectory'])
    copy_same = t['bCopyToSameDirectory']
    dev1 = a.string(t['szDevice1'], 260)
    dev2 = a.string(t['szDevice2'], 260)
    folder1 = a.string(t['szFolder1'], 260)
    folder2 = a.string(t['szFolder2'], 260)
    E['General.Side1.szDevice'] = dev1; E['General.Side2.szDevice'] = dev2
    E['General.Side1.szFolder'] = folder1; E['General.Side2.szFolder'] = folder2
    if v > 0x30060101:
        E['General.szTaskName'] = a.string(t['szTaskName'], 70)
    if v > 0x30060102:
        a.u32(t['bAutoName']); E['General.bAutoName'] = t['bAutoName']
    if v >= 0x30060106:
        a.u32(t['dwTaskID']); E['General.dwTaskID'] = t['dwTaskID']
    E['Filter.szTypes'] = a.string(t['szTypes'], 520)
    K = 0
    if v >= 0x10001060:
        K = t['K']
        a.u32(K)

    # Remote block: FTP and encryption settings.
    enc_opt, remember, encrypt_backup = 0, 1, 0
    read_ftp = crypt = False
    if v <= 0x30000FFF:
        if K == 0:
            if v >= 0x10001071:
                a.u32(0x12345678)
        elif K != 1:
            enc_opt, K = 0xFFFFFFFF, 0
            if v >= 0x10001071:
                a.u32(t['bRememberPassword']); remember = t['bRememberPassword']
            crypt = True
        else:
            read_ftp = True
    else:
        read_ftp = bool(K & 0x59)
    if read_ftp:
        if v >= 0x10001071:
            a.u32(1)
        ftp['szServer'] = a.string(t['szServer'], 128)
        ftp['szUser'] = a.string(t['szUser'], 64)
        ftp['szPassword'] = a.password(t['szPassword'])
        if v > 0x10001060:
            a.u32(t['iTimeOut']); ftp['iTimeOut'] = t['iTimeOut']
        a.u32(t['iPort']); ftp['iPort'] = t['iPort']
        a.u32(t['iTransferType']); ftp['Adv.iTransferType'] = t['iTransferType']
        ftp['bPassive'] = t['bPassive'] if v >= 0x10001062 else 0
        if v >= 0x10001062:
            a.u32(t['bPassive'])
        ftp['bSupportFrontPage'] = t['bSupportFrontPage'] if v >= 0x10009006 else 0
        if v >= 0x10009006:
            a.u32(t['bSupportFrontPage'])
        ftp['bProtectDataChannel'] = t['bProtectDataChannel'] if v > 0x35020000 else 0
        if v > 0x35020000:
            a.u32(t['bProtectDataChannel'])
        if v > 0x30060108:
            for k in ('uCodePage', 'iCaseConvert', 'bGetAccurateTime'):
                a.u32(t[k])
            ftp['Adv.uCodePage'] = t['uCodePage']; ftp['Adv.iCaseConvert'] = t['iCaseConvert']
            ftp['Adv.bGetAccurateTime'] = t['bGetAccurateTime']
        else:
            ftp['Adv.uCodePage'] = ftp['Adv.iCaseConvert'] = ftp['Adv.bGetAccurateTime'] = 0
        if v >= 0x35020003:
            a.u32(t['bCallCwdFirst']); ftp['Adv.bCallCwdFirst'] = t['bCallCwdFirst']
        else:
            ftp['Adv.bCallCwdFirst'] = 0
        ftp['Adv.szAsciiTypes'] = a.string(t['szAsciiTypes'], 520) if v >= 0x35000100 else ''
    if v > 0x30000FFF:
        enc_opt = t['dwEncryptOpt']
        a.u32(enc_opt)
        if enc_opt:
            remember = t['bRememberPassword']
            a.u32(remember)
        crypt = True
    E['Encryption.dwEncryptOpt'] = enc_opt
    if crypt and enc_opt:
        assert v > 0x10001066
        E['Encryption.szCryptDes'] = a.string(t['szCryptDes'], 64)
        E['Encryption.szNoCompressTypes'] = a.string(t['szNoCompressTypes'], 520)
        if v < 0x10001079 or remember:
            E['Encryption.szCryptPassword'] = a.password(t['szCryptPassword'])
            remember = 1
        else:
            E['Encryption.szCryptPassword'] = ''
        E['Encryption.bRememberPassword'] = remember
    E['General.dwLegacyKind'] = K

    logon1 = logon2 = None
    if v >= 0x20006006:
        a.logon(t['logon1']); a.logon(t['logon2'])
        logon1, logon2 = t['logon1'], t['logon2']
    svc_user = svc_pw = ''
    svc_flag = 0
    if v >= 0x35000102:
        a.u32(t['svcFlag']); svc_flag = t['svcFlag']
    if svc_flag and v >= 0x35000101:
        svc_user = a.password(t['szSvcUser']); svc_pw = a.password(t['szSvcPassword'])

    a.u32(t['DeleteMode2'])
    dm2, old_files = t['DeleteMode2'], 0
    if dm2 == 3:
        dm2, old_files = 0, 1
    a.u32(t['DeleteMode'])
    dm = t['DeleteMode']
    if v > 0x30010000:
        if dm == 4:
            dm = 0
        if v >= 0x34000003:
            a.u32(t['iOldDays']); E['Delete.iOldDays'] = t['iOldDays']
        else:
            E['Delete.iOldDays'] = 90
    else:
        if dm == 3:
            dm = 0
        E['Delete.iOldDays'] = 90
    E['Delete.bDeleteOldFiles'] = old_files

    a.u32(t['ScheduleMode']); a.u16(t['wType']); a.u8(t['wMinB']); a.u8(t['wHourB']); a.u16(t['wMinInterval'])
    for k in ('ScheduleMode', 'wType', 'wMinB', 'wHourB', 'wMinInterval'):
        E['Schedule.' + k] = t[k]
    a.dbl(t['dNextStartTime']); E['Schedule.dNextStartTime'] = repr(t['dNextStartTime'])
    a.u8(t['wRunCount']); a.u8(0x77); E['Schedule.wRunCount'] = t['wRunCount']
    a.u16(t['wStartDelay']); E['Schedule.wStartDelay'] = 0 if v < 0x35040104 else t['wStartDelay']
    a.u32(t['dwDayWord']); E['Schedule.dwDayWord'] = t['dwDayWord']
    a.u32(t['bBackup']); E['Backup.bBackup'] = t['bBackup']
    if v > 0x30010001:
        a.u32(t['bEncryptBackup']); E['Backup.bEncryptBackup'] = t['bEncryptBackup']
    else:
        E['Backup.bEncryptBackup'] = 1 if t['bBackup'] and enc_opt else 0
    assert v >= 0x30060100 or t['dwSubFolderMode'] != 3   # the old 3 -> 2 rule is left alone
    a.u32(t['dwSubFolderMode']); E['Backup.dwSubFolderMode'] = t['dwSubFolderMode']
    a.u32(t['iRetryCount']); E['CopyOptions.iRetryCount'] = t['iRetryCount']
    E['Backup.SideB.szFolder'] = a.string(t['backupFolder'], 260)
    a.u32(t['bLog']); a.u32(t['iMaxLogDays'])
    E['Log.bLog'] = t['bLog']
    days = t['iMaxLogDays']
    if v < 0x30000000:
        days = 7 if days <= 7 else 14 if days <= 15 else 60
    E['Log.iMaxLogDays'] = days
    a.u32(t['iNumOK']); a.u32(t['iNumFail'])
    if v > 0x1000106F:
        a.u32(t['dwLastError']); E['dwLastError'] = t['dwLastError']

    # Exclusion settings.
    items = [list(x) for x in t['exclusions']]
    if v > 0x1000106F and v > 0x35040004:
        a.u32(t['bFirstLevelFolderOnly']); E['ExcludeInclude.bFirstLevelFolderOnly'] = t['bFirstLevelFolderOnly']
        E['ExcludeInclude.szExcludeSub'] = a.string(t['szExcludeSub'], 1024)
        a.exclusion_list(items)
    else:
        inc = t['include']
        a.u32(inc)
        E['ExcludeInclude.bFirstLevelFolderOnly'] = 0
        if v <= 0x30040011:
            E['ExcludeInclude.szExcludeSub'] = ''
        else:
            E['ExcludeInclude.szExcludeSub'] = a.string(t['szExcludeSub'], 1024)
        a.exclusion_list(items)
        for it in items:
            it[2] = 1 if inc else 0
        if inc:
            assert all(it[0].lower() != '*' for it in items)
            items.append(['*', 1, 0, 0])
    E['ExcludeInclude.count'] = len(items)
    for i, it in enumerate(items):
        E['ExcludeInclude.item.%d' % i] = '%s|%d|%d' % (it[0], it[1], it[2])
    if v >= 0x34000005:
        a.u32(t['bIgnoreReparsePoint']); E['ExcludeInclude.bIgnoreReparsePoint'] = t['bIgnoreReparsePoint']
    else:
        E['ExcludeInclude.bIgnoreReparsePoint'] = 1

    a.u32(t['bAttachNumber'])
    attach = t['bAttachNumber']
    a.rename_list(t['renames'], v > 0x37000108)
    renames = len(t['renames'])
    if t['iDirection'] == 2:
        renames, attach, copy_same, dm2 = 0, 0, 0, 0
    if (attach or copy_same or renames) and dm == 2:
        dm = 0
    E['Rename.count'] = renames
    E['Rename.bAttachNumber'] = attach
    E['Rename.bCopyToSameDirectory'] = copy_same
    E['Delete.DeleteMode2'] = dm2
    E['Delete.DeleteMode'] = dm

    # Application settings, then the log block.
    log_block = True
    if v > 0x207FFFFF:
        a.u32(t['bWaitForAppEnd']); E['Application.bWaitForAppEnd'] = t['bWaitForAppEnd']
        if t['bWaitForAppEnd'] and v > 0x3600FFFF:
            a.u8(t['bRunWhenExitCodeIs0']); E['Application.bRunWhenExitCodeIs0'] = t['bRunWhenExitCodeIs0']
        else:
            E['Application.bRunWhenExitCodeIs0'] = 0
        for k in ('szApp1', 'szArg1', 'szApp2', 'szArg2'):
            E['Application.' + k] = a.string(t[k], 260)
        if v < 0x35010003:
            E['Application.iRunTaskIDs'] = 1 if E['Application.szApp2'].lower() == 'tarvenix 2026' else 0
            E['Application.szAddonDLL'] = a.string(t['szAddonDLL'], 260) if v >= 0x3001000A else ''
            if v <= 0x30000000:
                log_block = False
        else:
            if t['szApp2'] or t['szArg2']:
                a.u32(t['iRunTaskIDs']); E['Application.iRunTaskIDs'] = t['iRunTaskIDs']
            else:
                E['Application.iRunTaskIDs'] = 0
            E['Application.szAddonDLL'] = a.string(t['szAddonDLL'], 260)
    else:
        log_block = False
    if log_block:
        assert v > 0x30030000   # the mail condition is present in every fixture with this block
        a.u32(t['bSaveLogFile']); a.u32(t['logPreserve']); a.u32(t['bSendMail'])
        E['Log.bSaveLogFile'] = t['bSaveLogFile']; E['Log.iMaxPreservingDays'] = t['logPreserve']
        E['Log.bSendMail'] = t['bSendMail']
        a.u32(t['iMailLogCondition'])
        c = t['iMailLogCondition']
        if v < 0x37030101:
            c = 0 if c == 1 else 1   # "SendMailWhenFilesDone" is 0 in the test
        E['Log.iMailLogCondition'] = c
        E['Log.szLogFile'] = a.string(t['szLogFile'], 260)
        E['Log.szSubject'] = a.string(t['szSubject'], 128)
        E['Log.szAddress'] = a.string(t['szAddress'], 256)
        if v >= 0x30040000:
            a.u32(t['dwFullBackupMinutes'])
            E['Backup.dwFullBackupMinutes'] = t['dwFullBackupMinutes'] // 720 * 720
        else:
            E['Backup.dwFullBackupMinutes'] = 0
        a.u32(t['backupPreserve']); a.u32(t['bUseTempFile']); a.u32(t['bResumeFromBreakPoint'])
        E['Backup.iMaxPreservingDays'] = t['backupPreserve']
        E['CopyOptions.bUseTempFile'] = t['bUseTempFile']
        E['CopyOptions.bResumeFromBreakPoint'] = t['bResumeFromBreakPoint']
        if v >= 0x30040001:
            a.u64(t['ftLastFullBack']); E['ftLastFullBack'] = t['ftLastFullBack']
        else:
            E['ftLastFullBack'] = 'now'
    else:
        E['CopyOptions.bUseTempFile'] = 1
        E['CopyOptions.bNotUseSegments'] = 0
        E['CopyOptions.bResumeFromBreakPoint'] = 1
        E['ftLastFullBack'] = 'now'

    # Everything after.
    E['Application.bRunWhenHaveFile'] = 0
    E['Log.bOnlyExportFailedItems'] = 0
    E['Filter.bFilterFolder'] = 0
    E['Filter.bIgnoreDstDifference'] = 0
    E['CopyOptions.iNumOfThread'] = 0
    E['Filter.wPastDays'] = 7
    ftp['Adv.bPreserveTimestamp'] = 1
    if v > 0x3005FFFF:
        a.u32(t['bOnlyExportFailedItems']); E['Log.bOnlyExportFailedItems'] = t['bOnlyExportFailedItems']
        a.u8(t['bRunWhenHaveFile']); E['Application.bRunWhenHaveFile'] = t['bRunWhenHaveFile']
        if v < 0x34020005:
            a.u16(0x5A5A)
        else:
            a.u16(t['wPastDays']); E['Filter.wPastDays'] = t['wPastDays']
        a.u8(t['iNumOfThread']); E['CopyOptions.iNumOfThread'] = t['iNumOfThread']
        a.u8(0x33)
        a.u8(t['bIgnoreDstDifference'])
        if v > 0x34020009:
            E['Filter.bIgnoreDstDifference'] = t['bIgnoreDstDifference']
    mail_user = mail_pw = ''
    if v >= 0x34000000 and K & 2:
        mail_user = a.string(t['szMailUser'], 64)
        mail_pw = a.password(t['szMailPassword'])
    if v > 0x34000006 and K & 0x59:
        ftp['Adv.szTimeZoneKey'] = a.string(t['szTimeZoneKey'], 36)
        bias, std, dst = t['tz']
        a.raw(struct.pack('<iii', bias, std, dst))
        a.raw(struct.pack('<8H', 0, 10, 0, 5, 3, 0, 0, 0) + struct.pack('<8H', 0, 3, 0, 5, 2, 0, 0, 0))
        a.u32(t['bDaylightAdjust'])
        ftp['Adv.TimeZone.Bias'], ftp['Adv.TimeZone.StandardBias'], ftp['Adv.TimeZone.DaylightBias'] = bias, std, dst
        ftp['Adv.bDaylightAdjust'] = t['bDaylightAdjust']
    else:
        ftp['Adv.szTimeZoneKey'] = ''
        ftp['Adv.TimeZone.Bias'] = ftp['Adv.TimeZone.StandardBias'] = ftp['Adv.TimeZone.DaylightBias'] = 0
        ftp['Adv.bDaylightAdjust'] = 0
    if v > 0x35000408 and K & 0x59:
        a.u32(t['bModifyAttribute']); a.u16(t['wAttributes'])
        ftp['Adv.bModifyAttribute'] = t['bModifyAttribute']; ftp['Adv.wAttributes'] = t['wAttributes']
        ftp['Adv.szAttributeTypes'] = a.string(t['szAttributeTypes'], 520)
        ftp['Adv.szAttributeFolders'] = a.string(t['szAttributeFolders'], 520) if v >= 0x36010000 else ''
    if v > 0x35000500:
        E['VSS.pszWriters'] = a.heap_string(t['pszWriters'])
    else:
        E['VSS.pszWriters'] = ''
    zip_ = {}
    older = False
    if K & 0x20 and v > 0x36000001:
        a.u32(t['zipProtect']); zip_['bProtect'] = t['zipProtect']
        zip_['szPassword'] = a.password(t['zipPassword'])
        a.u32(t['zipAlgorithm']); zip_['iEncryptionAlgorithm'] = t['zipAlgorithm']
    else:
        zip_['bProtect'] = 0
        if v < 0x36000002:
            E['Backup.bZipBackup'] = E['Filter.bOnlyScanSourceFolder'] = E['Filter.iIgnoreChangedInSeconds'] = 0
            older = True
    if not older:
        a.u32(t['bZipBackup']); E['Backup.bZipBackup'] = t['bZipBackup']
        if v >= 0x36000102:
            a.u32(t['bOnlyScanSourceFolder']); a.u32(t['iIgnoreChanged'])
            E['Filter.bOnlyScanSourceFolder'] = t['bOnlyScanSourceFolder']
            # minutes before 0x37000201, saturated at the field's limits
            seconds = t['iIgnoreChanged'] * (60 if v < 0x37000201 else 1)
            E['Filter.iIgnoreChangedInSeconds'] = max(-2**31, min(2**31 - 1, seconds))
        else:
            E['Filter.bOnlyScanSourceFolder'] = E['Filter.iIgnoreChangedInSeconds'] = 0
    step8 = not older and v > 0x36010008
    if step8:
        a.u32(t['bNoCopyLargeFileAtDaytime']); a.u32(t['dwLargeFileSizeMB'])
        E['Filter.bNoCopyLargeFileAtDaytime'] = t['bNoCopyLargeFileAtDaytime']
        E['Filter.dwLargeFileSizeMB'] = t['dwLargeFileSizeMB']
    else:
        E['Filter.bNoCopyLargeFileAtDaytime'] = 0
        E['Filter.dwLargeFileSizeMB'] = 20
    # bandwidth record
    if v < 0x35000006:
        E['BandwidthLimit.bLimitSpeed'] = 0
        E['BandwidthLimit.lMaxKbLimit0'] = E['BandwidthLimit.lMaxKbLimit1'] = -1
    else:
        a.u32(t['bLimitSpeed']); E['BandwidthLimit.bLimitSpeed'] = t['bLimitSpeed']
        if t['bLimitSpeed']:
            up, down, days, p1, p0 = t['limits']
            a.u32(down); a.u32(up); a.u32(days)
            a.raw(struct.pack('<48H', *p1)); a.raw(struct.pack('<48H', *p0))
            E['BandwidthLimit.lMaxKbLimit1'] = down; E['BandwidthLimit.lMaxKbLimit0'] = up
            E['BandwidthLimit.dwNoLimitDays'] = days
            for i in (0, 17, 47):
                E['BandwidthLimit.wPercentLimits0.%d' % i] = p0[i]
                E['BandwidthLimit.wPercentLimits1.%d' % i] = p1[i]
        else:
            E['BandwidthLimit.lMaxKbLimit0'] = E['BandwidthLimit.lMaxKbLimit1'] = -1
            E['BandwidthLimit.wPercentLimits0.0'] = 0xFFFF
            E['BandwidthLimit.wPercentLimits0.17'] = 2500
            E['BandwidthLimit.wPercentLimits1.17'] = 3000
    if step8 and v > 0x36020201 and K & 0x59:
        a.u32(t['iPublicKey']); ftp['Adv.iPublicKey'] = t['iPublicKey']
        ftp['Adv.szKeyFile'] = a.string(t['szKeyFile'], 260)
    else:
        ftp['Adv.iPublicKey'] = 0; ftp['Adv.szKeyFile'] = ''
    if step8 and v > 0x36020206:
        a.u16(t['wPastMins']); E['Filter.wPastMins'] = t['wPastMins']
    else:
        E['Filter.wPastMins'] = 0
    if v > 0x36FFFFFF:
        a.u32(t['encryptName'])
        E['Encryption.bEncryptName'] = 12 if t['encryptName'] else 0
    else:
        E['Encryption.bEncryptName'] = 0
    s3 = {}
    if v > 0x37000002 and K & 0x80:
        s3['strAccessKeyID'] = a.password(t['s3Access'], 64)
        s3['strScretAccessKeyID'] = a.password(t['s3Secret'], 128)
        a.u32(t['s3Reduced']); a.u32(t['s3Region'])
        s3['iStorageClass'] = 2 if t['s3Reduced'] else 0
        s3['bReducedRedandancy'] = 1 if t['s3Reduced'] else 0
        s3['iRegion'] = t['s3Region']
        if v > 0x37000103:
            a.u32(t['bUseHttpProxy']); s3['bUseHttpProxy'] = t['bUseHttpProxy']
        else:
            s3['bUseHttpProxy'] = 0
    elif v > 0x37000002 and K & 0x200:
        s3['strAccessKeyID'] = a.password(t['s3Access'], 64)
        s3['strScretAccessKeyID'] = a.password(t['s3Secret'], 128)
        a.u32(t['bUseHttpProxy']); s3['bUseHttpProxy'] = t['bUseHttpProxy']
    dav = {}
    if v > 0x37000102 and K & 0x100:
        dav['szUser'] = a.password(t['davUser'])
        dav['szPassword'] = a.password(t['davPassword'])
        a.u32(t['davPort']); dav['iPort'] = t['davPort']
        if v > 0x37000103:
            a.u32(t['bUseHttpProxy']); dav['bUseHttpProxy'] = t['bUseHttpProxy']
        else:
            dav['bUseHttpProxy'] = 0
    meta = ''
    if (v > 0x37020106 and K & 0x80) or (v > 0x3702FFFF and K & 0x200):
        meta = t['metadata']
        d = meta.encode('utf-16-le') + b'\0\0' if meta else b''
        a.u32(len(d) // 2); a.raw(d)
    if v >= 0x37020109:
        a.u32(t['iVerification']); E['CopyOptions.iVerification'] = t['iVerification']
    else:
        E['CopyOptions.iVerification'] = 0
    if v >= 0x37030003:
        a.u32(t['iPriority']); E['CopyOptions.iPriority'] = t['iPriority']
    else:
        E['CopyOptions.iPriority'] = 0
    if v >= 0x37030101:
        a.u32(t['bBackupNewFile']); E['Backup.bBackupNewFile'] = t['bBackupNewFile']
    else:
        E['Backup.bBackupNewFile'] = 0

    convert(E, K, folder1, folder2, ftp, zip_, s3, dav, meta, mail_user, mail_pw,
            svc_user, svc_pw, logon1, logon2)
    return E


def remote_root(folder, K):
    # Remote path texts in the fixtures end in a separator already. The
    # reader resolves side 2 as the kind it becomes, so a server or bucket
    # path gets its leading '/' (a WebDAV URL is split afterwards and keeps
    # its form).
    assert folder.endswith('/') or folder.endswith('\\') or not folder, folder
    if K != 256 and folder and not folder.startswith('/') and not folder.startswith('.'):
        return '/' + folder.replace('\\', '/')
    return folder


def convert(E, K, folder1, folder2, ftp, zip_, s3, dav, meta, mail_user, mail_pw,
            svc_user, svc_pw, logon1, logon2):
    def prop(side, key, value):
        E['General.Side%d.Property.%s' % (side, key)] = value

    def service(side):
        if svc_user:
            prop(side, 'szSvcUser', svc_user); prop(side, 'szSvcPassword', svc_pw)
        else:
            prop(side, 'szSvcUser', '<missing>')

    def logon(side, triple):
        if triple:
            E['General.Side%d.dwFileSys' % side] = 0x400
            prop(side, 'szNetResource', triple[0]); prop(side, 'szNetUser', triple[1])
            prop(side, 'szNetPassword', triple[2])
        else:
            prop(side, 'szNetResource', '<missing>')

    def local_side(side, folder, triple):
        E['General.Side%d.dwFileSys' % side] = 0x400 if folder.startswith('\\\\') else 0
        service(side)
        logon(side, triple)

    if K == 0:
        E['General.Side1.dwFileSys'] = 0x400 if folder1.startswith('\\\\') else 0
        E['General.Side2.dwFileSys'] = 0x400 if folder2.startswith('\\\\') else 0
        if folder1.startswith('\\\\'):
            service(1); logon(1, logon1)
        if folder2.startswith('\\\\'):
            service(2); logon(2, logon2)
        return
    if K == 2:
        E['General.Side1.dwFileSys'] = 2
        prop(1, 'szUser', mail_user); prop(1, 'szPassword', mail_pw)
        local_side(2, folder2, logon2)
        return
    local_side(1, folder1, logon1)
    root = remote_root(folder2, K) if K != 32 else folder2
    if K in (1, 8, 16, 64):
        E['General.Side2.dwFileSys'] = 64 if K == 64 else 1
        for k, val in ftp.items():
            prop(2, k, val)
        if K != 64:
            prop(2, 'iUseSSL', {1: 0, 8: 1, 16: 2}[K])
        prop(2, 'strRootDir', root)
    elif K == 32:
        E['General.Side2.dwFileSys'] = 0x20
        for k, val in zip_.items():
            prop(2, k, val)
        # The archive's path as entered: no separator appended to a file name.
        prop(2, 'szZipFile', folder2)
    elif K == 128:
        E['General.Side2.dwFileSys'] = 0x80
        for k, val in s3.items():
            prop(2, k, val)
        prop(2, 'strRootDir', root)
        if meta:   # a null text may be stored empty or left out
            prop(2, 'pszMetadata', meta)
    elif K == 512:
        E['General.Side2.dwFileSys'] = 0x200
        for k, val in s3.items():
            prop(2, k, val)
        prop(2, 'strRootDir', root)
        if meta:   # a null text may be stored empty or left out
            prop(2, 'pszMetadata', meta)
    elif K == 256:
        E['General.Side2.dwFileSys'] = 0x100
        for k, val in dav.items():
            prop(2, k, val)
        scheme, rest = root.split('://', 1)
        host, path = rest.split('/', 1)
        path = '/' + path
        prop(2, 'szServer', host)
        prop(2, 'bUseHttps', 1 if scheme.lower() == 'https' else 0)
        prop(2, 'strRootDir', path)
        E['General.Side2.szFolder'] = path
    else:
        raise SystemExit('kind %d has no fixture conversion' % K)

# --- self-check: walk an archive by the reading rules and land on the sentinel ---

class Reader:
    def __init__(self, data):
        self.d, self.p = data, 0

    def take(self, n):
        assert self.p + n <= len(self.d), 'read past the end'
        b = self.d[self.p:self.p + n]
        self.p += n
        return b

    def u(self, n):
        return int.from_bytes(self.take(n), 'little')

    def string(self, wide, n):
        c = self.u(4)
        if wide:
            assert c <= n, 'wide string longer than its field'
            return self.take(2 * c).decode('utf-16-le').rstrip('\0')
        return self.take(c).decode('cp1252')[:n - 1]

    def count(self):
        n = self.u(2)
        if n == 0xFFFF:
            n = self.u(4)
        return n

    def secret(self, v):
        if v > 0x36020105:
            length = self.u(4)
            self.take(length + (-length % 4))
        else:
            self.take(64)

    def lst(self, elem):
        n = self.count()
        if n:
            for _ in range(n):
                self.take(elem + 12)
            self.take(self.count())
        return n


def walk_record(r, v, wide):
    r.take(16 + 4 + 8 + 1)
    assert r.u(2) == 0xAA55
    r.take(5)
    r.take(16)
    if v >= 0x30060100:
        r.take(8)
    if v >= 0x30060104:
        r.take(4)
    r.take(16 + (4 if v > 0x10001071 else 0) + (4 if v > 0x10001072 else 0) + 4)
    texts = [r.string(wide, 260) for _ in range(4)]
    name = r.string(wide, 70) if v > 0x30060101 else ''
    r.take((4 if v > 0x30060102 else 0) + (4 if v >= 0x30060106 else 0))
    r.string(wide, 520)
    K = r.u(4) if v >= 0x10001060 else 0
    kind = K
    enc = 0
    ftp = False
    if v <= 0x30000FFF:
        if K == 0:
            r.take(4 if v >= 0x10001071 else 0)
        elif K != 1:
            enc, K = 1, 0
            r.take(4 if v >= 0x10001071 else 0)
        else:
            ftp = True
    else:
        ftp = bool(K & 0x59)
    if ftp:
        r.take(4 if v >= 0x10001071 else 0)
        r.string(wide, 128); r.string(wide, 64); r.secret(v)
        r.take((4 if v > 0x10001060 else 0) + 8 + (4 if v >= 0x10001062 else 0) + (4 if v >= 0x10009006 else 0)
               + (4 if v > 0x35020000 else 0) + (12 if v > 0x30060108 else 0) + (4 if v >= 0x35020003 else 0))
        if v >= 0x35000100:
            r.string(wide, 520)
    remember = 1
    if v > 0x30000FFF:
        enc = r.u(4)
        if enc:
            remember = r.u(4)
    elif enc and v >= 0x10001071:
        remember = int.from_bytes(r.d[r.p - 4:r.p], 'little')
    if enc:
        r.string(wide, 64); r.string(wide, 520)
        if v < 0x10001079 or remember:
            r.secret(v)
    if v >= 0x20006006:
        for _ in range(2):
            r.take(2 * r.u(4))
    svc = r.u(4) if v >= 0x35000102 else 0
    if svc and v >= 0x35000101:
        r.secret(v); r.secret(v)
    r.take(8 + (4 if v >= 0x34000003 else 0) + 10 + 8 + 2 + 2 + 4 + 4 + (4 if v > 0x30010001 else 0) + 8)
    r.string(wide, 260)
    r.take(16 + (4 if v > 0x1000106F else 0))
    if v >= 0x35040005:
        r.take(4); r.string(wide, 1024)
    else:
        r.take(4)
        if v > 0x30040011:
            r.string(wide, 1024)
    r.lst(8)
    r.take((4 if v >= 0x34000005 else 0) + 4)
    r.lst(4 if v > 0x37000108 else 8)
    log = v > 0x30000000 and v > 0x207FFFFF
    if v > 0x207FFFFF:
        wait = r.u(4)
        r.take(1 if wait and v > 0x3600FFFF else 0)
        app = [r.string(wide, 260) for _ in range(4)]
        if v < 0x35010003:
            if v >= 0x3001000A:
                r.string(wide, 260)
        else:
            r.take(4 if app[2] or app[3] else 0)
            r.string(wide, 260)
    if log:
        r.take(12 + (4 if v > 0x30030000 else 0))
        r.string(wide, 260); r.string(wide, 128); r.string(wide, 256)
        r.take((4 if v >= 0x30040000 else 0) + 12 + (8 if v >= 0x30040001 else 0))
    if v > 0x3005FFFF:
        r.take(10)
    if v >= 0x34000000 and K & 2:
        r.string(wide, 64); r.secret(v)
    if v > 0x34000006 and K & 0x59:
        r.string(wide, 36); r.take(48)
    if v > 0x35000408 and K & 0x59:
        r.take(6); r.string(wide, 520)
        if v >= 0x36010000:
            r.string(wide, 520)
    if v > 0x35000500:
        c = r.u(4)
        r.take(2 * c if wide else c)
    older = False
    if K & 0x20 and v > 0x36000001:
        r.take(4); r.secret(v); r.take(4)
    elif v < 0x36000002:
        older = True
    if not older:
        r.take(4 + (8 if v >= 0x36000102 else 0))
    late = not older and v > 0x36010008
    if late:
        r.take(8)
    if v >= 0x35000006 and r.u(4):
        r.take(12 + 192)
    if late and v > 0x36020201 and K & 0x59:
        r.take(4); r.string(wide, 260)
    if late and v > 0x36020206:
        r.take(2)
    if v > 0x36FFFFFF:
        r.take(4)
    if v > 0x37000002 and K & 0x280:
        r.secret(v); r.secret(v)
        r.take((8 if K & 0x80 else 0) + (4 if (K & 0x200 or v > 0x37000103) else 0))
    if v > 0x37000102 and K & 0x100:
        r.secret(v); r.secret(v); r.take(4 + (4 if v > 0x37000103 else 0))
    if (v > 0x37020106 and K & 0x80) or (v > 0x3702FFFF and K & 0x200):
        r.take(2 * r.u(4))
    r.take((4 if v >= 0x37020109 else 0) + (4 if v >= 0x37030003 else 0) + (4 if v >= 0x37030101 else 0))
    return kind, name, texts


def self_check(data, expect_lines):
    r = Reader(data)
    assert r.take(8) == b'VYK_FDS\0'
    v = r.u(4)
    wide = r.u(4) == 1
    groups = 1
    if v >= 0x36000000:
        assert r.u(2) == 0xAA55
        groups = r.u(4)
    found = []
    for _ in range(groups):
        if v >= 0x36000000:
            r.take(4); r.string(wide, 32)
        for _ in range(r.u(4)):
            found.append(walk_record(r, v, wide))
    assert r.d[r.p:] == SENTINEL, 'archive not consumed exactly'
    names = [l.split('=', 1)[1] for l in expect_lines if l.startswith('General.szTaskName=')]
    folders = [l.split('=', 1)[1] for l in expect_lines if l.startswith('General.Side1.szFolder=')]
    assert len(found) == sum(1 for l in expect_lines if l == 'task')
    assert [f[2][2] for f in found] == folders
    if v > 0x30060101:
        assert [f[1] for f in found] == names


# --- archives ---

def guid(n):
    return bytes((n * 17 + i * 13) & 0xFF for i in range(16))


def archive(name, version, wide, groups):
    """groups: [(type, name, [task dicts])]; versions below 0x36000000 hold one group."""
    a = Archive(version, wide)
    a.raw(b'VYK_FDS\0')
    a.u32(version)
    a.u32(1 if wide else 0)
    lines = ['version=0x%08X' % version, 'wide=%d' % (1 if wide else 0)]
    if version >= 0x36000000:
        a.u16(0xAA55)
        a.u32(len(groups))
    else:
        assert len(groups) == 1
    for gtype, gname, tasks in groups:
        if version >= 0x36000000:
            a.u32(gtype)
            gname = a.string(gname, 32)
        else:
            gtype, gname = 0, ''
        lines.append('group=%d|%s' % (gtype, gname))
        a.u32(len(tasks))
        for overrides in tasks:
            t = dict(BASE)
            t.update(overrides)
            E = record(a, t)
            lines.append('task')
            for k, val in E.items():
                text = str(val)
                assert '\n' not in text and '\r' not in text
                lines.append('%s=%s' % (k, text))
    a.raw(SENTINEL)
    self_check(bytes(a.b), lines)
    with open(os.path.join(out, name + '.knf'), 'wb') as f:
        f.write(a.b)
    with open(os.path.join(out, name + '.expect'), 'w', encoding='utf-8', newline='\n') as f:
        f.write('\n'.join(lines) + '\n')


LIMITS = (800, 1600, 0x41,
          [10000 - i * 100 for i in range(48)],
          [0xFFFF] * 17 + [1234] * 30 + [4321])

FIXTURES = []


def fixture(name, version, wide, *tasks, groups=None):
    FIXTURES.append((name, version, wide, groups or [(0, '', list(tasks))]))


# Oldest: no kind, no name, id 0; list read at once with the include flag.
fixture('v10001050_narrow', 0x10001050, False, dict(
    guid=guid(1), szFolder1='C:\\Daten\\Br\u00e9sil\\', szFolder2='D:\\Kopie\\', szTypes='*.doc;*.xls',
    iTimeType=0, iMaxLogDays=5, DeleteMode=3, include=1, iDirection=1,
    exclusions=[('Temp', 1, 0, 0), ('*.bak', 0, 0, 1)]))
fixture('v10001050_wide', 0x10001050, True, dict(
    guid=guid(2), szFolder1='C:\\Users\\Ren\u00e9e\\', szFolder2='F:\\Backup\\', iTimeType=2, iMaxLogDays=12,
    include=0, exclusions=[('~$*', 0, 1, 1)], bActive=0))
# FTP before the remember flag, with the old masked password.
fixture('v10001070_ftp', 0x10001070, True, dict(
    guid=guid(3), K=1, szFolder2='/pub/data/', szPassword='alt\u00e9pass', iTimeOut=30, iPort=21,
    iTransferType=1, bPassive=0, bUseFirewall=1, iMaxLogDays=20, DeleteMode=2, bCopyToSameDirectory=1))
# Logon triples of a share on both sides.
fixture('v20006006_unc', 0x20006006, False, dict(
    guid=guid(4), szFolder1='\\\\fileserver\\projekte\\', szFolder2='\\\\nas\\backup\\',
    logon1=('\\\\fileserver\\projekte', 'corp\\bob', 'pw\u00e9one'), logon2=('\\\\nas\\backup', 'admin', 'nas2'),
    DeleteMode=4, DeleteMode2=3, iMaxLogDays=60, bCopyEmptyFolder=0, bDeleteEmptyFolder=0, dwLastError=5))
# An old kind other than 0 and 1: encryption read in the old way.
fixture('v2F000000_oldcrypt', 0x2F000000, True, dict(
    guid=guid(5), K=32, bRememberPassword=1, szCryptDes='Hinweis \u00e9', szNoCompressTypes='*.zip;*.7z',
    szCryptPassword='crypt\u00e9', bBackup=1, iMaxLogDays=10, szApp1='C:\\tools\\pre.exe',
    szApp2='tarvenix 2026', szArg2='12,13', backupFolder='G:\\Versions\\'))
# Exactly 0x30000000: no log block; both ways with rename items.
fixture('v30000000_both', 0x30000000, False, dict(
    guid=guid(6), iDirection=2, bAttachNumber=1, bCopyToSameDirectory=1, DeleteMode2=1, DeleteMode=2,
    renames=[('*.txt', '*.bak'), ('a?', 'b\\?')], iMaxLogDays=10, szApp2='Tarvenix 2026'))
fixture('v30040000_ftps_implicit', 0x30040000, True, dict(
    guid=guid(7), K=8, szFolder2='/secure/in/', dwFullBackupMinutes=1000, iMailLogCondition=2,
    szSubject='Bericht \u00e9', szAddress='ops@example.com', bSendMail=1, szAddonDLL='addon.dll',
    bBackup=1, bEncryptBackup=0, iPort=990, exclusions=[('cache', 1, 0, 0)], include=0))
# Name, auto-name flag and id appear; 8888 end of the time range; a narrow
# text longer than its field is cut.
fixture('v30060106_ftps_explicit', 0x30060106, False, dict(
    guid=guid(8), K=16, szFolder2='/explicit/', szTaskName='Nachtl\u00e4uf \u00e9t\u00e9', bAutoName=0,
    dwTaskID=4711, iTimeType=1, bBackupNoChanged=1, dwEncryptOpt=2, bRememberPassword=1,
    szCryptDes='hint', szNoCompressTypes='*.jpg', szCryptPassword='geheim', dwFullBackupMinutes=700,
    iMailLogCondition=1, szSubject='S' * 150, bOnlyExportFailedItems=1, bRunWhenHaveFile=1,
    szExcludeSub='Thumbs', include=1, exclusions=[('x\\y.tmp', 0, 0, 0)], iNumOfThread=3))
fixture('v34000006_outlook', 0x34000006, True, dict(
    guid=guid(9), K=2, szFolder1='Posteingang', szFolder2='H:\\Mail\\', szTaskName='Outlook \u00e9',
    szMailUser='mailbox\u00e9', szMailPassword='mail\u00e9', iOldDays=14, DeleteMode=4, bIgnoreReparsePoint=0,
    iTimeType=1, ftTo=0x01F0000000000001, bDesignatedTimeRange=1, iMaxLogDays=10, dwEncryptOpt=1,
    bRememberPassword=0, szCryptDes='no pw', szNoCompressTypes='*.mp3'))
# No group count: one group with two tasks.
fixture('v35000000_sftp', 0x35000000, True, dict(
    guid=guid(10), K=64, szFolder2='/home/alice/', szTaskName='SFTP eins', szTimeZoneKey='W. Europe',
    tz=(-60, 0, -60), bDaylightAdjust=1, iMaxLogDays=10, iTimeType=1, ftTo=0x01F0000000000002,
    wPastDays=30, bIgnoreDstDifference=1), dict(
    guid=guid(11), K=0, szTaskName='Lokal zwei', szFolder1='C:\\A\\', szFolder2='C:\\B\\', dwTaskID=9,
    bAutoName=1))
fixture('v35020003_ftp_svc', 0x35020003, False, dict(
    guid=guid(12), K=1, szFolder2='/htdocs/', szTaskName='Web \u00e9', svcFlag=1, szSvcUser='svc\u00e9',
    szSvcPassword='svcpass', bProtectDataChannel=0, bCallCwdFirst=1, szAsciiTypes='*.php;*.cgi',
    bModifyAttribute=1, wAttributes=0x1ED, szAttributeTypes='*.cgi', pszWriters='Writer \u00e9;SQL',
    bLimitSpeed=1, limits=LIMITS, szApp2='post.exe', szArg2='--quiet', iRunTaskIDs=0,
    bWaitForAppEnd=1, bRunWhenExitCodeIs0=1, szAddonDLL='x.dll'))
# The current exclusion form; move detection and start delay still reset.
fixture('v35040005_local', 0x35040005, True, dict(
    guid=guid(13), szFolder1='C:\\Quelle\\', szFolder2='\\\\server\\ziel\\', logon2=('\\\\server\\ziel', 'u2', 'p2'),
    bFirstLevelFolderOnly=1, szExcludeSub='node_modules;.git',
    exclusions=[('*.obj', 0, 0, 1), ('build\\', 1, 1, 0), ('r\u00e9sum\u00e9.doc', 0, 1, 0)],
    bDetectMoveFile=1, wStartDelay=30, bIgnoreReparsePoint=1, szApp2='', szArg2='x'))
fixture('v36000002_zip', 0x36000002, False, dict(
    guid=guid(14), K=32, szFolder2='D:\\Archive\\daten.zip', szTaskName='Zip \u00e9',
    zipProtect=1, zipPassword='zip\u00e9', zipAlgorithm=2, bZipBackup=1, bWaitForAppEnd=1,
    bRunWhenExitCodeIs0=1, bLimitSpeed=0, bDeleteTargetOnly=0))
# The shadow-copy flag taken as stored; minutes of the change delay.
fixture('v36010006_local', 0x36010006, True, dict(
    guid=guid(15), szFolder1='\\\\srv\\quelle\\', logon1=('\\\\srv\\quelle', 'dom\\u\u00e9', 'pw1'),
    svcFlag=1, szSvcUser='svcacct', szSvcPassword='svcpw', bUseVolumeShadowCopy=1, bVSSCheckOpen=0,
    bOnlyScanSourceFolder=1, iIgnoreChanged=5, bLimitSpeed=1, limits=LIMITS, bDeleteTargetOnly=0))
fixture('v36020206_sftp', 0x36020206, True, dict(
    guid=guid(16), K=64, szFolder2='/srv/data/', szPassword='ftp-pw', svcFlag=1, szSvcUser='svc-user',
    szSvcPassword='svc-pw', iPublicKey=1, szKeyFile='C:\\keys\\id_rsa', wPastMins=15,
    bNoCopyLargeFileAtDaytime=1, dwLargeFileSizeMB=100, szAttributeFolders='cgi-bin', bModifyAttribute=1,
    iIgnoreChanged=2, dwEncryptOpt=1, szCryptPassword='crypt-pw', szCryptDes='d', bRememberPassword=1))
# A change delay whose seconds exceed the field: saturated.
fixture('v37000103_s3', 0x37000103, False, dict(
    guid=guid(17), K=128, szFolder2='bucket-eins/fotos/', szTaskName='S3 \u00e9', s3Reduced=1, s3Region=3,
    encryptName=1, iIgnoreChanged=35791395, renames=[('*.jpeg', '*.jpg')], bAttachNumber=1, DeleteMode=2))
fixture('v37020107_webdav', 0x37020107, True, dict(
    guid=guid(18), K=256, szFolder2='https://dav.example.com/remote/depot/', davPort=8443, szTaskName='WebDAV \u00e9',
    bUseHttpProxy=1, renames=[('*.htm', '*.html')], iIgnoreChanged=90, wPastMins=45, encryptName=0))
fixture('v37030000_gcs', 0x37030000, False, dict(
    guid=guid(19), K=512, szFolder2='gs-bucket/daten/', bUseHttpProxy=1, metadata='Cache-Control: no-cache',
    iVerification=1, iPriority=2))

NEWEST = [
    (0, '', [dict(guid=guid(20), K=128, szFolder2='bucket-zwei/', szTaskName='S3 neu \u00e9', metadata='x-amz-meta-a: 1',
                  s3Reduced=0, s3Region=1, bUseHttpProxy=1, iMailLogCondition=2, bBackupNewFile=1, iPriority=3,
                  iVerification=2, pszWriters='Microsoft Exchange Writer', bDetectMoveFile=0, wStartDelay=60),
             dict(guid=guid(21), K=1, szFolder2='/upload/', szTaskName='FTP neu', iMailLogCondition=1,
                  szPassword='ftp-pw', dwEncryptOpt=2, szCryptPassword='crypt-pw', bRememberPassword=1,
                  szCryptDes='hint \u00e9', szNoCompressTypes='*.gz')]),
    (2, 'Nachtl\u00e4ufe', [dict(guid=guid(22), K=0, szTaskName='Dienst lokal', szFolder1='C:\\Srv\\',
                                 szFolder2='E:\\Srv\\', svcFlag=1, szSvcUser='svc-user', szSvcPassword='svc-pw',
                                 exclusions=[('*.log', 0, 0, 1)]),
                            dict(guid=guid(23), K=32, szTaskName='Zip neu', szFolder2='E:\\z\\neu.zip', zipProtect=1,
                                 zipPassword='zip-pw', zipAlgorithm=1, iMailLogCondition=0),
                            dict(guid=guid(24), K=2, szTaskName='Post', szMailUser='me', szMailPassword='mail-pw')]),
]
fixture('v3B000102_wide', 0x3B000102, True, groups=NEWEST)
fixture('v3B000102_narrow', 0x3B000102, False, groups=NEWEST)

os.makedirs(out, exist_ok=True)
for name, version, wide, groups in FIXTURES:
    archive(name, version, wide, groups)
