# AES against the published example vectors (FIPS-197 appendix C, SP 800-38A
# F.1.1, F.2.1, F.5.1), chaining across calls, and the argument errors.
import aesio

def h(s):
    return bytes.fromhex(s)

def run(aes, data, decrypt=False):
    out = bytearray(len(data))
    (aes.decrypt_into if decrypt else aes.encrypt_into)(data, out)
    return out.hex()

pt = h("00112233445566778899aabbccddeeff")
for key in (bytes(range(16)), bytes(range(24)), bytes(range(32))):
    aes = aesio.AES(key, aesio.MODE_ECB)
    ct = run(aes, pt)
    print(len(key) * 8, ct, run(aes, h(ct), True) == pt.hex())

key = h("2b7e151628aed2a6abf7158809cf4f3c")
iv = h("000102030405060708090a0b0c0d0e0f")
blocks = h("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51")
print("ecb", run(aesio.AES(key), blocks[:16]))
cbc = aesio.AES(key, aesio.MODE_CBC, iv)
whole = run(cbc, blocks)
print("cbc", whole)
cbc.rekey(key, iv)
print("cbc in two calls", run(cbc, blocks[:16]) + run(cbc, blocks[16:]) == whole)
cbc.rekey(key, iv)
print("cbc decrypt", run(cbc, h(whole), True) == blocks.hex())

counter = h("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff")
ctr = aesio.AES(key, aesio.MODE_CTR, counter)
print("ctr", run(ctr, blocks[:20]))
ctr.rekey(key, counter)
print("ctr 16+4", run(ctr, blocks[:16]) + run(ctr, blocks[16:20]))
ctr.rekey(key, counter)
a = run(ctr, blocks[:4]) + run(ctr, blocks[4:20])
print("ctr 4+16 differs after byte 4", a[:8] == run(aesio.AES(key, 6, counter), blocks[:4]), a != run(aesio.AES(key, 6, counter), blocks[:20]))
print("ctr empty", run(ctr, b""))

zero_iv = aesio.AES(key, aesio.MODE_CBC, None)
print("None IV", run(zero_iv, blocks[:16]) == run(aesio.AES(key, aesio.MODE_CBC, bytes(16)), blocks[:16]))
print(aesio.block_size, aesio.key_size, aesio.MODE_ECB, aesio.MODE_CBC, aesio.MODE_CTR)
m = aesio.AES(key, mode=aesio.MODE_CBC, IV=iv)
print("mode", m.mode)
m.mode = aesio.MODE_ECB
print("mode", m.mode)

def err(f):
    try:
        f()
    except Exception as e:
        print(type(e).__name__)

err(lambda: aesio.AES(bytes(15)))
err(lambda: aesio.AES(key, 3))
err(lambda: aesio.AES(key, aesio.MODE_CBC, bytes(8)))
err(lambda: run(aesio.AES(key), bytes(32)))
err(lambda: run(aesio.AES(key, 2, iv), bytes(20)))
err(lambda: aesio.AES(key).encrypt_into(bytes(16), bytearray(15)))
err(lambda: aesio.AES(key).encrypt_into(bytes(16), bytes(16)))
err(lambda: aesio.AES(5))
def set_mode():
    m.mode = 4
err(set_mode)
print("mode kept", m.mode)
