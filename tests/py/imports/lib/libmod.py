def where():
    return "from lib"
