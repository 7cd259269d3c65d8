{ #save: writes the world state files now (privileged players only).
  PARAMETER1 is the index of the player who asks. }
uses Basic, Vrel, PrimitiveVrel;

begin
  if not PrivilegedCaller('save') then
    Exit;
  if Trim(PARAMETER2) <> '' then
  begin
    Tell(PARAMETER1, 'Usage: #save');
    Exit;
  end;
  Tell(PARAMETER1, 'Saving the world...');
  SaveWorldState;
  Tell(PARAMETER1, 'The world is saved.');
end.
