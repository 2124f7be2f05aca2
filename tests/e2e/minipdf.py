"""minipdf: the smallest PDF writer the end-to-end scripts share. A file is
a list of object bodies (object n is the n-th entry, the first is the
catalog); stream() wraps content with its length."""


def stream(data):
    return "<< /Length %d >>\nstream\n%s\nendstream" % (len(data), data)


def write(path, objs):
    out = "%PDF-1.7\n"
    offs = []
    for i, o in enumerate(objs):
        offs.append(len(out))
        out += "%d 0 obj\n%s\nendobj\n" % (i + 1, o)
    xref = len(out)
    out += "xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    out += "".join("%010d 00000 n \n" % o for o in offs)
    out += "trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
    open(path, "w").write(out)
