{ The notice board: a double click tells the player how many notes hang on
  it and how his client reads and posts them. PARAMETER1 is the board's
  index, PARAMETER2 the event, PARAMETER5 the player's index. The notes
  themselves live in the server's board, which the client lists, reads
  and posts to directly. }
uses Basic, Vrel, PrimitiveVrel;

begin
  if StrToIntDef(PARAMETER2, -1) <> ETDOUBLECLICKED then
    Exit;
  Tell(PARAMETER5, 'The notice board of ' + ShardName + '. Open the board in your client to read the notes or to pin up one of your own.');
end.
